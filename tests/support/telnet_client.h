// A small telnet client for the tests: a real socket on loopback, the bytes it
// received split into text and the telnet commands among them. It answers no
// negotiation by itself; the test sends what it wants.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/common/loopback_host.h"

namespace test {

// A caller of the host as the tests drive one, whatever carries its bytes.
class CallerClient {
 public:
  virtual ~CallerClient() = default;
  // Sends everything; false when the connection failed.
  virtual bool send(const std::string& bytes) = 0;
  bool send_line(const std::string& line) { return send(line + "\r\n"); }
  // Reads what has arrived, without waiting. False once the server closed.
  virtual bool read_available() = 0;
  // The text received (for telnet: with the telnet commands taken out).
  virtual const std::string& text() const = 0;
  // Forgets the text so far (to wait for the next prompt).
  virtual void clear_text() = 0;
  virtual bool closed_by_server() const = 0;
};

class TelnetClient : public CallerClient {
 public:
  // Connects to 127.0.0.1:port; `receive_buffer` > 0 makes the socket's
  // receive buffer that small (before connecting). `from` is a loopback
  // address to call from (127.0.0.2 looks like a caller of its own).
  explicit TelnetClient(uint16_t port, int receive_buffer = 0, const char* from = nullptr);
  ~TelnetClient();
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends everything (blocking); false when the connection failed.
  bool send(const std::string& bytes) override;
  // Sends what the socket takes without waiting; the number of bytes taken.
  size_t send_some(const std::string& bytes);
  bool read_available() override;
  void close();
  // Closes with a reset (RST) instead of an orderly end.
  void reset();

  // Everything received, IAC sequences taken out (IAC IAC kept as 0xFF).
  const std::string& text() const override { return received_.text; }
  // The raw bytes received.
  const std::string& raw() const { return raw_; }
  // Each negotiation received: command (WILL 251 .. DONT 254) and option.
  using negotiation = loopback::telnet_text::negotiation;
  const std::vector<negotiation>& negotiations() const { return received_.negotiations; }
  bool received(uint8_t command, uint8_t option) const;
  bool closed_by_server() const override { return eof_; }
  void clear_text() override { received_.text.clear(); }

 private:
  int fd_ = -1;
  bool eof_ = false;
  std::string raw_;
  loopback::telnet_text received_;
};

// Runs `turn` (one turn of a host's loop, or nothing for a host in another
// process) and reads every client until `done` is true, or false when the
// tests' patience (wait_until) runs out first.
bool run_until(const std::function<void()>& turn, std::vector<CallerClient*> clients,
               const std::function<bool()>& done);

}  // namespace test
