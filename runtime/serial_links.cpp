#include "runtime/serial_links.h"

#include <cstdlib>
#include <string>

#include "runtime/rfc2217_link.h"
#include "runtime/serial_device.h"

namespace dialvet {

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

std::unique_ptr<serial_link> make_link(std::string_view connection) {
  if (connection.empty()) return nullptr;
  if (connection.substr(0, 10) == "rfc2217://") {
    auto address = parse_rfc2217_url(connection);
    if (!address) return nullptr;
    return make_rfc2217_link(std::move(*address));
  }
  return make_serial_device_link(std::string(connection));
}

serial_link_factory make_link_factory_from_env() {
  // The environment is read when the port is opened, not when the door
  // starts, so that the factory holds no copy of it.
  return [](int port_index) -> std::unique_ptr<serial_link> {
    const std::string_view name = port_variable(port_index);
    if (name.empty()) return nullptr;
    const char* value = std::getenv(std::string(name).c_str());
    return make_link(value != nullptr && *value != '\0' ? std::string_view(value)
                                                        : default_device(port_index));
  };
}

}  // namespace dialvet
