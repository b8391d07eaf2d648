/*
 * Turns a connection text into a serial_link. parse_connection strips the ?nocarrier option and
 * classifies the target, and make_link builds the device, standard-input or rfc2217 link and wraps
 * it in no_carrier_link when asked. The environment factory reads DIALVET_COM1 or DIALVET_COM2
 * each time a port opens. A text it cannot parse becomes a failed_link that carries the variable,
 * its value and the reason, so the opener still gets a link whose start() fails with a message.
 */
#include "runtime/serial_links.h"

#include <cstdlib>
#include <string>

#include "runtime/rfc2217_link.h"
#include "runtime/serial_device.h"
#include "runtime/serial_lock.h"

namespace dialvet {
namespace {

constexpr std::string_view kNoCarrierOption = "nocarrier";
constexpr std::string_view kStdin = "stdin";

// A line without carrier detect: carrier shows up for good.
class no_carrier_link final : public serial_link {
 public:
  explicit no_carrier_link(std::unique_ptr<serial_link> inner) : inner_(std::move(inner)) {}
  bool start(receive_sink sink) override { return inner_->start(std::move(sink)); }
  void stop() override { inner_->stop(); }
  bool set_line(unsigned rate, int data_bits, bool even_parity) override {
    return inner_->set_line(rate, data_bits, even_parity);
  }
  void write(const std::uint8_t* bytes, std::size_t count) override { inner_->write(bytes, count); }
  void drain() override { inner_->drain(); }
  void set_dtr(bool on) override { inner_->set_dtr(on); }
  std::uint8_t status() override {
    // Such a line has no modem-control lines worth reading (a pseudo-
    // terminal behind ser2net reports them all down): carrier and CTS count
    // as up (a device still gets hardware flow control from its driver),
    // until the connection is gone.
    const std::uint8_t s = inner_->status();
    // Once the inner link is gone, every bit is 0, carrier included, so a dropped connection still
    // shows as carrier loss.
    if (inner_->gone()) return 0;
    return static_cast<std::uint8_t>(s | modem_status::dcd | modem_status::cts);
  }
  std::string failure() const override { return inner_->failure(); }
  bool reports_carrier() const override { return false; }
  bool gone() const override { return inner_->gone(); }

 private:
  std::unique_ptr<serial_link> inner_;
};

// Takes the place of a link whose connection text was refused: start() and set_line() always fail,
// failure() gives the reason, and every other operation does nothing.
class failed_link final : public serial_link {
 public:
  explicit failed_link(std::string reason) : reason_(std::move(reason)) {}
  bool start(receive_sink) override { return false; }
  void stop() override {}
  bool set_line(unsigned, int, bool) override { return false; }
  void write(const std::uint8_t*, std::size_t) override {}
  void drain() override {}
  void set_dtr(bool) override {}
  std::uint8_t status() override { return 0; }
  std::string failure() const override { return reason_; }

 private:
  std::string reason_;
};

}  // namespace

std::string_view port_variable(int port_index) {
  switch (port_index) {
    case 0: return "DIALVET_COM1";
    case 1: return "DIALVET_COM2";
    default: return {};
  }
}

std::string_view default_device(int port_index) {
  switch (port_index) {
    case 0: return "/dev/ttyS0";
    case 1: return "/dev/ttyS1";
    default: return {};
  }
}

std::optional<port_connection> parse_connection(std::string_view connection, std::string& error) {
  port_connection conn;
  // Only the text after the first '?' is taken as the option, and only one option is known.
  // "/dev/ttyS0?nocarrier" gives target /dev/ttyS0 with no_carrier set, while "?nocarrier" alone
  // is refused as empty.
  const auto question = connection.find('?');
  if (question != std::string_view::npos) {
    const std::string_view option = connection.substr(question + 1);
    if (option != kNoCarrierOption) {
      error = "unknown option \"" + std::string(option) + "\" (the only one is ?nocarrier)";
      return std::nullopt;
    }
    conn.no_carrier = true;
    connection = connection.substr(0, question);
  }
  if (connection.empty()) {
    error = "no device or address given";
    return std::nullopt;
  }
  conn.target = std::string(connection);
  if (connection == kStdin) {
    conn.type = port_connection::kind::standard_input;
  } else if (connection.substr(0, 10) == "rfc2217://") {
    // The URL is parsed here only to check it; make_link parses conn->target again to build the
    // link.
    if (!parse_rfc2217_url(connection)) {
      error = "not an address of the form rfc2217://HOST:PORT";
      return std::nullopt;
    }
    conn.type = port_connection::kind::rfc2217;
  }
  return conn;
}

std::unique_ptr<serial_link> make_link(std::string_view connection, const std::string& lock_dir) {
  std::string error;
  const auto conn = parse_connection(connection, error);
  // The parse error is dropped here; the factory calls parse_connection itself first to get the
  // message.
  if (!conn) return nullptr;
  std::unique_ptr<serial_link> link;
  switch (conn->type) {
    case port_connection::kind::rfc2217:
      link = make_rfc2217_link(*parse_rfc2217_url(conn->target));
      break;
    case port_connection::kind::standard_input:
      link = make_stdin_link(lock_dir);
      break;
    case port_connection::kind::device:
      link = make_serial_device_link(conn->target, lock_dir);
      break;
  }
  if (conn->no_carrier) link = std::make_unique<no_carrier_link>(std::move(link));
  return link;
}

std::unique_ptr<serial_link> make_failed_link(std::string reason) {
  return std::make_unique<failed_link>(std::move(reason));
}

std::string connection_from_env(int port_index) {
  const std::string_view name = port_variable(port_index);
  if (name.empty()) return {};
  const char* value = std::getenv(std::string(name).c_str());
  // An unset or empty variable falls back to the port's default, so port 0 with nothing set yields
  // "/dev/ttyS0".
  return value != nullptr && *value != '\0' ? std::string(value)
                                            : std::string(default_device(port_index));
}

serial_link_factory make_link_factory_from_env() {
  // The environment is read when the port is opened, not when the door
  // starts, so that the factory holds no copy of it.
  return [](int port_index) -> std::unique_ptr<serial_link> {
    const std::string_view name = port_variable(port_index);
    if (name.empty()) return nullptr;
    const std::string connection = connection_from_env(port_index);
    std::string error;
    // Parsing here lets the refusal reach the failed link's failure() as "DIALVET_COM1=value:
    // reason".
    if (!parse_connection(connection, error)) {
      return make_failed_link(std::string(name) + "=" + connection + ": " + error);
    }
    return make_link(connection, lock_directory_from_env());
  };
}

bool standard_input_is_a_port() {
  // Only ports 0 and 1 are checked. An unparsable text does not count, but "stdin?nocarrier" does,
  // since the option is stripped before classifying.
  for (int port = 0; port < 2; ++port) {
    std::string error;
    const auto conn = parse_connection(connection_from_env(port), error);
    if (conn && conn->type == port_connection::kind::standard_input) return true;
  }
  return false;
}

}  // namespace dialvet
