"""The proxy stand-in's JSON-RPC methods over in-memory data seeded from a JSON file.

The HTTP layer (server.py) calls `dispatch`; everything about users, rooms, profiles
and messages lives here.
"""


class RpcFault(Exception):
    """A JSON-RPC error answer: code, message and optional data."""

    def __init__(self, code, message, data=None):
        super().__init__(message)
        self.code = code
        self.message = message
        self.data = data


class State:
    def __init__(self, seed):
        self.seed = seed


def dispatch(state, method, params):
    """Returns the `result` of `method`, or raises RpcFault."""
    if method == "health":
        return {"healthy": True, "server_reachable": True}
    raise RpcFault(-32601, "Method not found", {"method": method})
