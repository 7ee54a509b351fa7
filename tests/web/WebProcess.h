#pragma once
// The program started headless on a temporary configuration directory with the given master
// settings, for tests that talk to its web server; killed with the fixture.

#include <boost/asio.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "irc/IrcTestServer.h"

namespace webtest {

inline int freePort() { return quorvel::irc::test::freePort(); }

inline bool listening(int port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  return !ec;
}

class WebProcess {
 public:
  /// `settings` is the JSON text of the master settings, without its braces.
  WebProcess(const std::string& settings, int port, bool waitForPort = true) : port_(port) {
    conf_ = dir_.path() / "conf";
    std::filesystem::create_directories(conf_);
    std::ofstream(conf_ / "quorvel.json")
        << "{\"openAiKey\":\"k\",\"apiPort\":" << port << "," << settings << "}";
    process_ = std::make_unique<ProcessRunner>(
        QUORVEL_BINARY, std::vector<std::string>{"-h", "-f", conf_.string()}, dir_.path());
    if (waitForPort) eventually([&] { return listening(port_); });
  }
  int port() const { return port_; }
  const std::filesystem::path& conf() const { return conf_; }
  ProcessRunner& process() { return *process_; }

 private:
  TempDir dir_;
  std::filesystem::path conf_;
  int port_;
  std::unique_ptr<ProcessRunner> process_;
};

}  // namespace webtest
