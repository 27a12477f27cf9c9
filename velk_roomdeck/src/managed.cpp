#include "managed.hpp"

namespace velk::roomdeck {

boost::asio::awaitable<proc::ProcResult<void>> start_managed_services() {
  co_return std::unexpected(proc::MessageError{"managed start is not built yet"});
}

boost::asio::awaitable<proc::ProcResult<void>> stop_managed_services() {
  co_return std::unexpected(proc::MessageError{"managed stop is not built yet"});
}

}  // namespace velk::roomdeck
