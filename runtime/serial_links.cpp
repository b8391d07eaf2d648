// Interim: no serial connection is available yet; remote calls end with
// "Cannot Open Communications Port!".
#include "runtime/serial_links.h"

namespace dialvet {

serial_link_factory make_link_factory_from_env() {
  return [](int) -> std::unique_ptr<serial_link> { return nullptr; };
}

}  // namespace dialvet
