#include "web/APIWebServer.h"

#include <boost/asio.hpp>
#include <iostream>

#include "core/MasterSettings.h"
#include "bot/ControlHost.h"
#include "util/Errors.h"
#include "util/Threads.h"

namespace quorvel {
namespace asio = boost::asio;
using asio::ip::tcp;

struct APIWebServer::Listener {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  void open(int port) {
    boost::system::error_code ec;
    acceptor.open(tcp::v6(), ec);
    if (!ec) {
      acceptor.set_option(asio::ip::v6_only(false), ec);
      acceptor.set_option(tcp::acceptor::reuse_address(true));
      acceptor.bind(tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port)));
    } else {
      acceptor.open(tcp::v4());
      acceptor.set_option(tcp::acceptor::reuse_address(true));
      acceptor.bind(tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port)));
    }
    acceptor.listen();
    accept();
    thread = Threads::start("APIWebServer", [this] { io.run(); });
  }

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      boost::system::error_code ignored;
      socket.close(ignored);
      accept();
    });
  }

  ~Listener() {
    asio::post(io, [this] {
      boost::system::error_code ignored;
      acceptor.close(ignored);
    });
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

APIWebServer::APIWebServer(ControlHost& app)
    : app_(app), port_(app.master().getInt("apiPort", 6553)) {}

APIWebServer::~APIWebServer() {
  std::lock_guard lock(mutex_);
  stopLocked();
}

void APIWebServer::stopLocked() { listener_.reset(); }

void APIWebServer::setState(bool on) {
  std::lock_guard lock(mutex_);
  try {
    if (!on) {
      stopLocked();
      return;
    }
    if (listener_) return;
    if (port_ < 1 || port_ > 65535) throw IoError("Invalid API port " + std::to_string(port_));
    auto listener = std::make_unique<Listener>();
    try {
      listener->open(static_cast<int>(port_));
    } catch (const boost::system::system_error& e) {
      throw IoError("Unable to listen on port " + std::to_string(port_) + ": " +
                    e.code().message());
    }
    listener_ = std::move(listener);
  } catch (...) {
    std::cerr << ErrorText::describe(std::current_exception()) << std::flush;
  }
}

bool APIWebServer::isRunning() const {
  std::lock_guard lock(mutex_);
  return listener_ != nullptr;
}

void APIWebServer::onBotAdded(Quorvel&) {}
void APIWebServer::onBotRemoved(Quorvel&) {}
void APIWebServer::onBotStats(Quorvel&) {}
void APIWebServer::onChannelMessage(Quorvel&, const ChannelMessageEvent&) {}
void APIWebServer::onPrivateMessage(Quorvel&, const PrivateMessageEvent&) {}
void APIWebServer::onPreambleChange(Quorvel&) {}

}  // namespace quorvel
