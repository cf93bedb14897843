// vantor-log: reads, searches and follows the monitor's activity log.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>

#include "emulator/install_layout.h"
#include "tools/log/files.h"
#include "tools/log/mqtt_view.h"
#include "tools/log/output.h"

namespace {

// The handler does nothing but set this flag, as little else is allowed inside a signal handler.
// follow hands its address on as options.stop.
volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

struct arguments {
  std::string dir = emu::default_working_dir();  // bbs-host's when it is given none
  std::vector<std::string> files;
  std::string user;
  bool exact_user = false;
  std::string channels, statuses;  // comma-separated
  std::string since, until, grep;
  bool ignore_case = false, logons = false;
  bool json = false, csv = false, summary = false, count = false, raw = false, follow = false;
  long long lines = -1;  // -1: all, or 10 with --follow
  int poll_ms = 200;
  vlog::mqtt_view_options mqtt;
};

void add_options(CLI::App& app, arguments* a) {
  app.description(
      "Reads the monitor's activity log, QD_VN.OLD then QD_VN.LOG in the host's working "
      "directory, or the files named (oldest first; - is standard input), and writes the "
      "entries that every filter given keeps.");
  app.add_option("files", a->files, "Log files to read instead of the working directory's");
  app.add_option("--dir", a->dir, "The host's working directory")->capture_default_str();
  app.add_option("--user", a->user, "Entries whose user-ID holds this text (any case)");
  app.add_flag("--exact-user", a->exact_user, "--user must match the whole user-ID (any case)");
  app.add_option("--channel", a->channels, "Entries of these channels, in hexadecimal (1a,1b)");
  app.add_option("--status", a->statuses,
                 "Entries with these statuses or of these kinds: " +
                     std::string(vlog::kind_names()) + " (11,overflow)");
  app.add_flag("--logons", a->logons, "Only the password markers: who logged on, who failed");
  app.add_option("--since", a->since,
                 "From this moment: \"22-Dec-26 11:20\", 11:20, today, yesterday, 10m, 2h, 3d, 2w");
  app.add_option("--until", a->until, "Up to this moment, given the same way");
  app.add_option("--grep", a->grep, "Entries whose data matches this regular expression (RE2)");
  app.add_flag("-i,--ignore-case", a->ignore_case, "--grep ignores the case of letters");
  auto* json = app.add_flag("--json", a->json, "One JSON object per entry");
  auto* csv = app.add_flag("--csv", a->csv, "Comma-separated values, with a line of column names");
  auto* summary =
      app.add_flag("--summary", a->summary, "Entries per user, channel and kind, first and last");
  auto* count = app.add_flag("--count", a->count, "Only the number of entries");
  auto* lines = app.add_option("-n,--lines", a->lines, "Only the last N entries (10 with --follow)")
                    ->check(CLI::NonNegativeNumber);
  app.add_flag("--raw", a->raw,
               "The log's bytes as stored instead of UTF-8 (on a terminal, control bytes as "
               "\\xHH); --user and --grep are then taken as bytes too");
  auto* follow = app.add_flag("-f,--follow", a->follow,
                              "Keep reading QD_VN.LOG as the module appends to it, across the "
                              "nightly rotation");
  app.add_option("--poll-ms", a->poll_ms, "How often --follow looks for new entries")
      ->check(CLI::Range(10, 60000))
      ->capture_default_str();
  auto* mqtt = app.add_option("--mqtt", a->mqtt.broker,
                              "Read the events every host publishes to the MQTT broker at "
                              "HOST:PORT (with --follow), each line with its host");
  app.add_option("--mqtt-prefix", a->mqtt.prefix,
                 "The hosts' topic prefix; + stands for any host's name")
      ->capture_default_str();
  app.add_option("--mqtt-credentials", a->mqtt.credentials,
                 "A file of mode 0600 with the broker's user name, then the password");
  app.add_option("--mqtt-ca", a->mqtt.ca_file, "Talk TLS with the broker, checked against this CA");
  app.add_option("--mqtt-session", a->mqtt.session,
                 "A session of this name the broker keeps: the events published while this "
                 "view is away come when it is back")
      ->needs(mqtt);
  auto* nodes = app.add_flag("--nodes", a->mqtt.nodes,
                             "With --mqtt: every host's status and who is on each channel");
  nodes->needs(mqtt);
  mqtt->excludes(csv, summary, count, lines);
  json->excludes(csv);
  count->excludes(json, csv, summary, lines);
  summary->excludes(csv, lines);
  follow->excludes(summary, count);
}

// Returns false so that a bool function can report and fail in one statement. Functions that
// return an exit code use the comma operator to put their own number after it.
bool fail(const std::string& message) {
  std::fprintf(stderr, "vantor-log: %s\n", message.c_str());
  return false;
}

// A text the sysop typed, in the log's bytes.
bool log_bytes(const std::string& option, const std::string& typed, bool raw, std::string* bytes,
               bool pattern) {
  if (raw) {
    *bytes = typed;
    return true;
  }
  // A pattern has its own conversion because its text is an expression and not plain characters.
  // Either one gives an empty result and sets `error` when it can't convert.
  std::string error;
  const auto converted =
      pattern ? vlog::pattern_to_cp437(typed, &error) : vlog::utf8_to_cp437(typed, &error);
  if (!converted) return fail(option + ": " + error);
  *bytes = *converted;
  return true;
}

// Empty items are kept, so "11,,overflow" gives "11", "" and "overflow", and the callers can
// refuse the blank one. An empty list gives no items, which means no filter.
std::vector<std::string> comma_separated(const std::string& list) {
  std::vector<std::string> items;
  if (list.empty()) return items;
  for (size_t start = 0;;) {
    const size_t comma = list.find(',', start);
    // After the last comma `comma` is npos, and the length is then larger than what is left, so
    // substr takes all of the rest.
    items.push_back(list.substr(start, comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

bool status_filters(const arguments& a, vlog::filter_options* f) {
  for (const std::string& s : comma_separated(a.statuses)) {
    // Kind names are tried before numbers, so one list may mix both, as in "11,overflow".
    if (const auto kind = vlog::kind_named(s)) {
      f->kinds.push_back(*kind);
      continue;
    }
    char* end = nullptr;
    const long value = std::strtol(s.c_str(), &end, 10);
    // The empty test is needed because strtol on "" also leaves `end` at the terminator. A number
    // too large for long is clamped by strtol and so fails the range test as 40000 does.
    if (s.empty() || *end != '\0' || value < INT16_MIN || value > INT16_MAX)
      return fail("--status: \"" + s + "\" is neither a status from -32768 to 32767 nor a kind (" +
                  std::string(vlog::kind_names()) + ")");
    f->statuses.push_back(static_cast<int16_t>(value));
  }
  if (a.logons) {
    // --logons is itself a filter on the password kind, so joining it to a --status list would no
    // longer show the markers only.
    if (!f->statuses.empty() || !f->kinds.empty())
      return fail("--logons shows the password markers only; leave out --status");
    f->kinds.push_back(vlog::entry_kind::password);
  }
  return true;
}

bool channel_filters(const arguments& a, vlog::filter_options* f) {
  for (const std::string& c : comma_separated(a.channels)) {
    // The prefix goes first so that the limit of four counts digits only: "0x1a" becomes "1a",
    // which is 26.
    const std::string digits = c.rfind("0x", 0) == 0 || c.rfind("0X", 0) == 0 ? c.substr(2) : c;
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
    // strtoul accepts a sign and would wrap "-1" to a huge number, so signs are refused by hand.
    if (digits.empty() || digits.size() > 4 || *end != '\0' || digits[0] == '-' || digits[0] == '+')
      return fail("--channel: \"" + c + "\" is not a channel in hexadecimal, 0 to ffff");
    f->channels.push_back(static_cast<uint16_t>(value));
  }
  return true;
}

bool time_filters(const arguments& a, vlog::filter_options* f) {
  // One reading of the clock serves both bounds, so --since 2h and --until 1h are measured from
  // the same moment.
  const std::time_t now = std::time(nullptr);
  std::string error;
  // The bound is stored and tested in one step; a false result is the failure that `error`
  // explains. An option left out is not parsed and sets no bound.
  if (!a.since.empty() && !(f->since = vlog::parse_bound(a.since, false, now, &error)))
    return fail("--since: " + error);
  if (!a.until.empty() && !(f->until_before = vlog::parse_bound(a.until, true, now, &error)))
    return fail("--until: " + error);
  return true;
}

// Gathers every filter option into `f` and hands it to the filter in one call. The first failure
// ends it, with its message already on standard error, so the caller only has to return an exit
// code.
bool make_filter(const arguments& a, vlog::entry_filter* filter) {
  vlog::filter_options f;
  std::string bytes;
  if (!a.user.empty()) {
    if (!log_bytes("--user", a.user, a.raw, &bytes, false)) return false;
    f.user = bytes;
  }
  f.exact_user = a.exact_user;
  if (!a.grep.empty()) {
    if (!log_bytes("--grep", a.grep, a.raw, &bytes, true)) return false;
    f.grep = bytes;
  }
  f.ignore_case = a.ignore_case;
  std::string error;
  if (!status_filters(a, &f) || !channel_filters(a, &f) || !time_filters(a, &f)) return false;
  if (!filter->set(f, &error)) return fail(error);
  return true;
}

// Where kept entries go: the chosen form, behind the last-N keeper when
// only the last ones are wanted.
class outputs {
 public:
  // The sinks get out_ by reference, so it must be declared, and thus constructed, before them. It
  // is then also destroyed after them, and its destructor writes what is left.
  explicit outputs(const arguments& a)
      : out_(stdout),
        lines_(vlog::make_line_sink(form(a), mode(a), out_)),
        summary_(a.json, mode(a), out_),
        count_(out_) {
    sink_ = a.summary ? &summary_
            : a.count ? static_cast<vlog::entry_sink*>(&count_)
                      : lines_.get();
    // An -n given wins, --follow alone means 10, and otherwise -1 leaves the keeper out. With -n 0
    // --follow the keeper drops all entries up to caught_up and then passes new ones on.
    const long long last = a.lines >= 0 ? a.lines : a.follow ? 10 : -1;
    if (last >= 0) {
      tail_ = std::make_unique<vlog::last_entries_sink>(static_cast<size_t>(last), *sink_);
      sink_ = tail_.get();
    }
    summarise_ = a.summary;
    count_only_ = a.count;
  }
  vlog::entry_sink& sink() { return *sink_; }
  // Everything read so far is in: the last N, the summary or the count go out.
  void caught_up() {
    // The option rules let at most one of these three run, as -n and --follow both exclude
    // --summary and --count.
    if (tail_) tail_->finish();
    if (summarise_) summary_.finish();
    if (count_only_) count_.finish();
    out_.flush();
  }
  void flush() { out_.flush(); }

 private:
  static vlog::byte_mode mode(const arguments& a) {
    // Raw bytes could drive a terminal through control codes, so raw_safe is used there; a pipe or
    // file gets the bytes as stored.
    if (!a.raw) return vlog::byte_mode::utf8;
    return isatty(STDOUT_FILENO) ? vlog::byte_mode::raw_safe : vlog::byte_mode::raw;
  }
  static vlog::line_form form(const arguments& a) {
    return a.json ? vlog::line_form::json : a.csv ? vlog::line_form::csv : vlog::line_form::log;
  }

  vlog::output_buffer out_;
  std::unique_ptr<vlog::entry_sink> lines_;
  vlog::summary_sink summary_;
  vlog::count_sink count_;
  std::unique_ptr<vlog::last_entries_sink> tail_;
  vlog::entry_sink* sink_;
  bool summarise_ = false, count_only_ = false;
};

// Yesterday's log, then today's as the module writes it, until a signal.
int follow(const arguments& a, const vlog::query& q, outputs& out) {
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  std::signal(SIGHUP, request_stop);
  vlog::follow_options options;
  options.poll_ms = a.poll_ms;
  options.stop = &stop_requested;
  // Both callbacks refer to `out`, which lives in run until follow has returned. caught_up
  // releases the kept entries, while flush only pushes out what has gathered.
  options.caught_up = [&] { out.caught_up(); };
  options.flush = [&] { out.flush(); };
  return vlog::follow_directory(a.dir, q, options);
}

int read_logs(const arguments& a, const vlog::query& q, outputs& out) {
  const std::vector<std::string> files =
      a.files.empty() ? vlog::directory_logs(a.dir, q.filter.since()) : vlog::oldest_first(a.files);
  if (files.empty()) {
    fail("no " + std::string(vlog::current_log) + " or " + vlog::rotated_log + " in " + a.dir +
         " (is logging on? press L in the monitor window)");
    return 1;
  }
  const bool read = vlog::read_files(files, q, a.files.empty());
  out.caught_up();
  return read ? 0 : 1;
}

// Every host's events (or node lists) from the broker, until a signal.
int view_broker(const arguments& a, const vlog::entry_filter& filter) {
  if (!a.files.empty()) return fail("--mqtt reads the broker; name no files"), 2;
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  std::signal(SIGHUP, request_stop);
  vlog::mqtt_view_options options = a.mqtt;
  options.follow = a.follow;
  options.json = a.json;
  options.mode = a.raw ? (isatty(STDOUT_FILENO) ? vlog::byte_mode::raw_safe : vlog::byte_mode::raw)
                       : vlog::byte_mode::utf8;
  options.stop = &stop_requested;
  vlog::output_buffer out(stdout);
  return vlog::view_mqtt(options, filter, out);
}

int run(const arguments& a) {
  vlog::entry_filter filter;
  if (!make_filter(a, &filter)) return 2;
  if (a.raw && a.json) return fail("--json is always UTF-8; leave out --raw"), 2;
  if (!a.mqtt.broker.empty()) return view_broker(a, filter);
  if (a.raw && a.json) return fail("--json is always UTF-8; leave out --raw"), 2;
  if (a.follow && !a.files.empty())
    return fail("--follow reads the working directory's QD_VN.LOG (--dir); name no files"), 2;
  std::error_code ec;
  if (a.files.empty() && !std::filesystem::is_directory(a.dir, ec))
    return fail(a.dir + " is not a directory; --dir names the host's working directory"), 1;
  outputs out(a);
  vlog::damage_reporter damage(stderr);
  // Telling a log-on's marker from a line that reads like one takes every
  // entry in order: only where kinds are asked for or shown.
  vlog::marker_witness witness;
  const bool kinds_matter = filter.uses_kinds() || a.json || a.csv || a.summary;
  const vlog::query q{filter, damage, out.sink(), kinds_matter ? &witness : nullptr};
  return a.follow ? follow(a, q, out) : read_logs(a, q, out);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vantor-log"};
  arguments a;
  add_options(app, &a);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 prints the help or the error here. --help gives 0, and its various error codes all
    // become 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  return run(a);
}
