// vantor-log filtering a 1 GiB activity log with one --grep against its
// floor, grep -c on the same file, and its --json against its plain output,
// each pair run as programs in one loop. Both sides go through the same
// launcher, which reports each program's own peak memory. The log
// is written once into a temporary directory and removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

// A day of callers over and over, as the module writes it, to 1 GiB.
class big_log {
 public:
  big_log() {
    char pattern[] = "/tmp/vantor-log-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    path_ = dir_ + "/QD_VN.LOG";
    std::FILE* file = std::fopen(path_.c_str(), "w");
    if (file == nullptr) return;
    const std::string day = one_day();
    std::fputs(header, file);
    for (size_t written = 0; written < (size_t{1} << 30); written += day.size())
      std::fwrite(day.data(), 1, day.size(), file);
    std::fclose(file);
  }
  ~big_log() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  static constexpr const char* header =
      ":\n: File: QD_VN.LOG   \n: Date: 22-Dec-26\n:\n"
      ": Comments: Log file from the Vantor's monitor window.                     \n:\n"
      ":Date        Time       Userid                           ch   sts   data\n"
      "+----------+----------+--------------------------------+----+-----+----------\n";

  // 100 000 entries: mostly typed lines, some log-ons and lost carriers.
  static std::string one_day() {
    static const char* const words[] = {"the",  "quick", "brown", "fox",   "jumps", "over",
                                        "lazy", "dog",   "hello", "world", "forum", "reply",
                                        "join", "list",  "who",   "page",  "chat",  "message"};
    std::mt19937 random(2026);
    std::string day;
    char line[256];
    for (int i = 0; i < 100000; ++i) {
      std::string data;
      const unsigned kind = random() % 100;
      int status = 3;
      if (kind < 5) {
        status = 11;
        data = "<Lost Carrier>";
      } else if (kind < 9) {
        data = kind < 8 ? "<password>" : "<invalid password>";
      } else {
        for (unsigned w = 0, n = 1 + random() % 11; w < n; ++w)
          data += std::string(w ? " " : "") + words[random() % std::size(words)];
      }
      const std::string user = "Caller " + std::to_string(random() % 200);
      std::snprintf(line, sizeof line, " 22-Dec-26 | %02d:%02d:%02d | %-30.30s | %02x | %3d | %s\n",
                    i / 3600 % 24, i / 60 % 60, i % 60, user.c_str(),
                    static_cast<unsigned>(random() % 256), status, data.c_str());
      day += line;
    }
    return day;
  }

  std::string dir_, path_;
};

const big_log& the_log() {
  static const big_log log;
  return log;
}

struct run_result {
  clock_type::duration time{};
  long max_rss_kb = 0;  // the program's own, as its launcher saw it in wait4
  std::string out;      // the first line it wrote
};

// The peak memory the launcher reported on the pipe's read end.
long reported_max_rss_kb(int report_fd) {
  char text[64] = {};
  const ssize_t n = read(report_fd, text, sizeof text - 1);
  long kb = 0;
  if (n > 0) std::sscanf(text, "max_rss_kb %ld", &kb);
  return kb;
}

// Runs a program through vantor-peak-rss with its output into `out_file`,
// and reads the first line back.
run_result run(std::vector<std::string> args, const std::string& out_file) {
  args.insert(args.begin(), std::string(VANTOR_BINARY_DIR) + "/bin/vantor-peak-rss");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, report[1], 3);
  run_result r;
  const auto start = clock_type::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0) {
    close(report[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.time = clock_type::now() - start;
    r.max_rss_kb = reported_max_rss_kb(report[0]);
  } else {
    close(report[1]);
  }
  close(report[0]);
  posix_spawn_file_actions_destroy(&files);
  if (std::FILE* f = std::fopen(out_file.c_str(), "r")) {
    char text[64] = {};
    r.out = std::fgets(text, sizeof text, f) ? text : "";
    std::fclose(f);
  }
  return r;
}

std::string tool_path() { return std::string(VANTOR_BINARY_DIR) + "/bin/vantor-log"; }

// --grep PATTERN --count against grep -c PATTERN (grep -cE for an
// alternation), alternating; both must count the same entries.
void LogToolGrepAgainstGrepCount(benchmark::State& state, const char* pattern, bool extended) {
  const std::string& log = the_log().path();
  if (log.empty()) {
    state.SkipWithError("cannot write the 1 GiB log");
    return;
  }
  const std::string out = log + ".out";
  clock_type::duration tool_time{}, grep_time{};
  long max_rss_kb = 0;
  for (auto _ : state) {
    const run_result floor = run({"grep", extended ? "-cE" : "-c", pattern, log}, out);
    const run_result ours = run({tool_path(), "--count", "--grep", pattern, log}, out);
    if (ours.out != floor.out) {
      state.SkipWithError(("vantor-log counted " + ours.out + ", grep " + floor.out).c_str());
      return;
    }
    tool_time += ours.time;
    grep_time += floor.time;
    max_rss_kb = std::max(max_rss_kb, ours.max_rss_kb);
  }
  report_against_floor(state, tool_time, grep_time);
  state.counters["tool_max_rss_kb"] = static_cast<double>(max_rss_kb);
}

// --json against the same tool's plain output, the entries' own lines, on
// the same log, both written to /dev/null: what the JSON writer costs over
// copying each line out.
void LogToolJsonAgainstPlain(benchmark::State& state) {
  const std::string& log = the_log().path();
  if (log.empty()) {
    state.SkipWithError("cannot write the 1 GiB log");
    return;
  }
  clock_type::duration json_time{}, plain_time{};
  long max_rss_kb = 0;
  for (auto _ : state) {
    plain_time += run({tool_path(), log}, "/dev/null").time;
    const run_result json = run({tool_path(), "--json", log}, "/dev/null");
    json_time += json.time;
    max_rss_kb = std::max(max_rss_kb, json.max_rss_kb);
  }
  report_against_floor(state, json_time, plain_time);
  state.counters["tool_max_rss_kb"] = static_cast<double>(max_rss_kb);
}
BENCHMARK(LogToolJsonAgainstPlain)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(LogToolGrepAgainstGrepCount, word, "fox", false)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LogToolGrepAgainstGrepCount, phrase, "Lost Carrier", false)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LogToolGrepAgainstGrepCount, expression, "fox.*dog", false)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LogToolGrepAgainstGrepCount, alternatives, "jumps|lazy", true)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
