// Each caller follows a plan of steps: wait for a prompt text in what the host
// sent (or for nothing), think a little, then type a line, abort output with
// Ctrl-O or drop carrier. When the plan runs out on line, the next activity is
// drawn from the caller's own random numbers.
#include "emulator/callers/simulated_callers.h"

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/log_on_control.h"
#include "emulator/serial_control.h"

namespace {

// A caller whose prompt has not come after this long gives up and drops its carrier.
constexpr int64_t prompt_patience_ms = 30 * 1000;
// Prompts are searched for in at most this many of the newest bytes.
constexpr size_t screen_kept = 8 * 1024;

enum class act { type, abort_output, drop, account_made };
// One move in a plan. The prompt is matched as a plain substring, anywhere in what the host sent
// since the step before. An empty text with act::type still sends a carriage return, as pressing
// Enter does.
struct step {
  std::string expect;  // "" : no prompt to wait for
  act what;
  std::string text;  // typed, then CR
  // The tally this step adds one to once performed (a drop may come first).
  int emu::simulated_tally::*counts = nullptr;
};

// The state of one caller, kept from call to call. While user is negative the caller is offline
// and next_at is the time of the next call; on line, next_at is when thinking ends. The account
// outlives the call, so a later call can log on with it.
struct caller {
  int index = 0;
  std::mt19937 random;
  std::string name, password;          // the caller's own memory
  std::string new_name, new_password;  // while signing up
  bool has_account = false;
  int16_t user = -1;
  std::string screen;  // what the host sent since the last step
  std::deque<step> plan;
  int64_t next_at = 0;  // when to act (or, offline, to call)
  int64_t waiting_since = -1;
  bool thinking = false;
};

std::vector<caller> callers;
// The poller is registered once and stays: after a stop it finds no callers and does nothing, and
// a second start must not add it again.
bool poller_added = false;
emu::simulated_tally tally = {};

const char* const first_names[] = {"Ada",   "Basil", "Cora", "Dmitri", "Edna", "Felix",
                                   "Greta", "Hugo",  "Iris", "Jonas",  "Kira", "Lars",
                                   "Mona",  "Nils",  "Olga", "Piet"};
const char* const words[] = {"the",  "modem", "board", "sysop", "door",    "game",  "file",
                             "baud", "night", "call",  "line",  "message", "ansi",  "art",
                             "fast", "slow",  "new",   "old",   "today",   "again", "fun"};
const char* const channels[] = {"Lounge", "Games", "Tech Talk", "Main", "Night Owls"};

// Both ends are included. Every draw advances the caller's own generator, so adding or reordering
// draws changes what a given seed produces.
int pick(caller& c, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(c.random);
}
bool chance(caller& c, int percent) { return pick(c, 1, 100) <= percent; }
// One of the names, each as likely.
template <size_t count>
const char* pick_from(caller& c, const char* const (&names)[count]) {
  return names[pick(c, 0, static_cast<int>(count) - 1)];
}

std::string sentence(caller& c, size_t length) {
  std::string s;
  while (s.size() < length) {
    if (!s.empty()) s += ' ';
    s += pick_from(c, words);
  }
  // The loop stops at or past the length, so the last word may be cut: length 3 can turn "modem"
  // into "mod".
  s.resize(length);
  return s;
}

// Short lines mostly; now and then past one or two rows of the data pane
// (59 and 118 characters), rarely past the input buffer.
std::string chat_line(caller& c) {
  // Shares of 60, 20, 17 and 3 percent.
  const int roll = pick(c, 1, 100);
  if (roll <= 60) return sentence(c, static_cast<size_t>(pick(c, 3, 40)));
  if (roll <= 80) return sentence(c, static_cast<size_t>(pick(c, 60, 110)));
  if (roll <= 97) return sentence(c, static_cast<size_t>(pick(c, 119, 200)));
  return sentence(c, 300);
}

std::string new_password(caller& c) {
  static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789-";
  std::string p;
  // sizeof counts the closing NUL, so the last usable index is sizeof - 2. The alphabet has no l,
  // o, I, O, 0 or 1.
  for (int i = 0; i < 12; ++i) p += alphabet[pick(c, 0, sizeof alphabet - 2)];
  return p;
}

void add(caller& c, std::string expect, std::string text, act what = act::type,
         int emu::simulated_tally::*counts = nullptr) {
  c.plan.push_back({std::move(expect), what, std::move(text), counts});
}

// Signs up when the caller has no account, and one time in ten even when it has; otherwise logs
// on.
void plan_log_on(caller& c) {
  if (!c.has_account || chance(c, 10)) {
    // The name ends in the caller's index, as in "Ada 417 3", so two simulated callers cannot pick
    // the same one. It waits in new_name until the host has taken the sign-up.
    c.new_name = std::string(pick_from(c, first_names)) + " " + std::to_string(pick(c, 100, 999)) +
                 " " + std::to_string(c.index);
    c.new_password = new_password(c);
    add(c, "User-ID (or NEW): ", "NEW");
    add(c, "Choose a user-ID", c.new_name);
    add(c, "Choose a password", c.new_password);
    add(c, "Type it again: ", c.new_password);
    // Types nothing: reaching the menu prompt is the proof that the account exists.
    add(c, "Your choice: ", "", act::account_made);
    // Expects no prompt, because the step before has matched the menu prompt and cleared it from
    // the screen; waiting for it again would run out of patience.
    add(c, "", "W");
    add(c, "Press Enter", "");
    return;
  }
  add(c, "User-ID (or NEW): ", c.name);
  // A wrong password goes first in a fifth of the log-ons. The right one then waits for a fresh
  // prompt, since each step clears the screen.
  if (chance(c, 20))
    add(c, "Password: ", c.password + "x", act::type, &emu::simulated_tally::wrong_passwords);
  add(c, "Password: ", c.password, act::type, &emu::simulated_tally::log_ons);
}

std::string someone_else_on_line(caller& c) {
  std::vector<const caller*> others;
  for (const caller& o : callers)
    if (&o != &c && o.user >= 0 && o.has_account) others.push_back(&o);
  // With nobody else to name, the caller asks for itself.
  if (others.empty()) return c.name;
  return others[static_cast<size_t>(pick(c, 0, static_cast<int>(others.size()) - 1))]->name;
}

void plan_teleconference(caller& c) {
  add(c, "Your choice: ", "T");
  add(c, "Teleconference.", chat_line(c));
  const int moves = pick(c, 2, 6);
  for (int i = 0; i < moves; ++i) {
    // Seven moves have a case each; 7 and 8 both fall to the default, so /who is twice as likely
    // as any other.
    switch (pick(c, 0, 8)) {
      case 0:
        add(c, "", std::string("/join ") + pick_from(c, channels));
        break;
      case 1:
        add(c, "", "/forum " + std::to_string(pick(c, 1, 5)));
        break;
      case 2:
        add(c, "", "/private " + someone_else_on_line(c));
        break;
      case 3:
        add(c, "", "/accept");
        break;
      case 4:
        add(c, "", "/profile");
        add(c, "Your profile line: ", sentence(c, static_cast<size_t>(pick(c, 10, 50))));
        break;
      case 5:
        add(c, "", "/join");
        add(c, "Link to which channel? ", pick_from(c, channels));
        break;
      case 6:
        add(c, "", "/list");
        // No prompt is awaited, so the abort follows after a short think, perhaps while the list
        // is still coming.
        add(c, "", "", act::abort_output);
        break;
      default:
        add(c, "", "/who");
        break;
    }
    const int lines = pick(c, 1, 4);
    for (int k = 0; k < lines; ++k) add(c, "", chat_line(c));
  }
  add(c, "", chance(c, 50) ? "/x" : "/leave");
}

void plan_forums(caller& c) {
  add(c, "Your choice: ", "F");
  add(c, "Forum number", std::to_string(pick(c, 1, 5)));
  add(c, "Type a message", chat_line(c));
  add(c, "Type a message", "X");
  add(c, "Forum number", "X");
}

void plan_next(caller& c) {
  const int roll = pick(c, 1, 100);
  if (roll <= 45) {
    plan_teleconference(c);
  } else if (roll <= 65) {
    plan_forums(c);
  } else if (roll <= 78) {
    add(c, "Your choice: ", "W");
    add(c, "Press Enter", "");
  } else if (roll <= 90) {
    // The plan ends here; turn notices when the host asks for the hang-up.
    add(c, "Your choice: ", "G");
  } else {
    add(c, "", "", act::drop);
  }
}

int64_t think_ms(caller& c, const step& s) {
  // In milliseconds: a base plus typing time. Twenty characters take 700 + 400 to 3000 + 1200,
  // that is 1.1 to 4.2 seconds.
  return pick(c, 700, 3000) + static_cast<int64_t>(s.text.size()) * pick(c, 20, 60);
}

void go_offline(caller& c, int64_t now) {
  c.user = -1;
  c.plan.clear();
  c.screen.clear();
  c.thinking = false;
  c.waiting_since = -1;
  c.next_at = now + pick(c, 5, 40) * 1000;
}

void drop(caller& c, int64_t now, bool hung_up_by_host = false) {
  // The carrier goes first, because go_offline forgets the user number it needs.
  emu::drop_carrier(c.user);
  ++(hung_up_by_host ? tally.goodbyes : tally.carrier_drops);
  go_offline(c, now);
}

void call(caller& c, int64_t now) {
  // Counted before the outcome is known, so calls includes the busy ones.
  ++tally.calls;
  const int16_t user = emu::attach_caller(true);
  if (user < 0) {
    ++tally.busy;
    c.next_at = now + pick(c, 10, 30) * 1000;
    return;
  }
  c.user = user;
  c.screen.clear();
  plan_log_on(c);
  // Now and then the line drops in the middle of things.
  if (chance(c, 15))
    c.plan.insert(c.plan.begin() + pick(c, 0, static_cast<int>(c.plan.size())),
                  step{"", act::drop, ""});
}

void read_screen(caller& c) {
  char buffer[4096];
  size_t n;
  while ((n = emu::take_output(c.user, buffer, sizeof buffer)) > 0) c.screen.append(buffer, n);
  // Trims from the front, keeping the newest output, where the awaited prompt would be.
  if (c.screen.size() > screen_kept) c.screen.erase(0, c.screen.size() - screen_kept);
}

void perform(caller& c, const step& s, int64_t now) {
  // Cleared before acting, so that the next step matches the host's answer and not the prompt just
  // used.
  c.screen.clear();
  if (s.counts != nullptr) ++(tally.*s.counts);
  switch (s.what) {
    case act::drop:
      drop(c, now);
      return;
    case act::account_made:  // the host took the sign-up
      c.name = c.new_name;
      c.password = c.new_password;
      c.has_account = true;
      ++tally.sign_ups;
      return;
    case act::abort_output:
      emu::receive_bytes(c.user, "\x0f", 1);
      ++tally.aborts;
      return;
    case act::type: {
      const std::string line = s.text + "\r";
      emu::receive_bytes(c.user, line.data(), line.size());
      ++tally.lines;
      return;
    }
  }
}

// Moves one caller on by at most one stage: call, wait for the prompt, think, or perform. Nothing
// blocks, so the host's loop and the other callers keep running between stages.
void turn(caller& c, int64_t now) {
  if (c.user < 0) {
    if (now >= c.next_at) call(c, now);
    return;
  }
  read_screen(c);
  // Checked ahead of the plan, whose remaining steps no longer matter once the host wants the line
  // closed.
  if (emu::hangup_requested(c.user)) {  // the host said goodbye
    drop(c, now, true);
    return;
  }
  if (c.plan.empty()) plan_next(c);
  const step& s = c.plan.front();
  if (!c.thinking) {
    // Patience runs from the first turn that looks at this step, not from when it was planned.
    if (c.waiting_since < 0) c.waiting_since = now;
    if (!s.expect.empty() && c.screen.find(s.expect) == std::string::npos) {
      if (now - c.waiting_since >= prompt_patience_ms) {
        ++tally.gave_up;
        drop(c, now);
      }
      return;
    }
    c.thinking = true;
    c.next_at = now + think_ms(c, s);
    return;
  }
  if (now < c.next_at) return;
  // A copy, because pop_front destroys the step that s refers to, and a drop clears the whole plan
  // while perform is still using it.
  const step done = s;
  c.plan.pop_front();
  c.thinking = false;
  c.waiting_since = -1;
  perform(c, done, now);
}

void serve_callers() {
  const int64_t now = emu::clock_ms();
  for (caller& c : callers) turn(c, now);
  if (!callers.empty()) emu::wake_by(now + emu::turn_ms);
}

}  // namespace

namespace emu {

bool start_simulated_callers(int count, uint32_t seed, std::string* error) {
  if (count < 1 || count > 256) {
    *error = "the number of simulated callers is 1 to 256";
    return false;
  }
  callers.clear();
  // Fresh callers, with no accounts or calls left from an earlier start.
  callers.resize(static_cast<size_t>(count));
  const int64_t now = clock_ms();
  for (int i = 0; i < count; ++i) {
    caller& c = callers[static_cast<size_t>(i)];
    c.index = i + 1;
    // Each caller has its own repeatable sequence: with seed 1 the third caller gets 7919 + 2 =
    // 7921. The unsigned product may wrap, which is well defined.
    c.random.seed(seed * 7919u + static_cast<uint32_t>(i));
    // First calls are spread over 1 to 10 seconds instead of arriving together.
    c.next_at = now + pick(c, 1, 10) * 1000;
  }
  tally = {};
  if (!poller_added) {
    poller_added = true;
    add_poller(serve_callers);
  }
  return true;
}

void stop_simulated_callers() {
  // Carriers are dropped directly, without drop, so the tally stays as it was and can still be
  // read afterwards.
  for (caller& c : callers)
    if (c.user >= 0) drop_carrier(c.user);
  callers.clear();
}

simulated_tally simulated_callers_tally() { return tally; }

}  // namespace emu
