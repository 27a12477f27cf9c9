#pragma once
#include <boost/asio/awaitable.hpp>

#include "velk/proc/message_error.hpp"

namespace velk::roomdeck {

/// Registers the server and the UI with the process manager, restarts the service and
/// waits until it runs, printing the started line.
boost::asio::awaitable<proc::ProcResult<void>> start_managed_services();

/// Stops the managed service and waits until it has stopped.
boost::asio::awaitable<proc::ProcResult<void>> stop_managed_services();

}  // namespace velk::roomdeck
