"""The proxy stand-in's JSON-RPC methods over in-memory data seeded from a JSON file.

The HTTP layer (server.py) calls `dispatch`; everything about users, rooms, profiles
and messages lives here.

Seed layout (see demo_seed.json):

    {"profiles": [
      {"name": "work", "server_name": "work.example.org", "version": "1.98.0",
       "server_reachable": true, "memory_usage": "512 MB", "bot_user": "@roomdeck:work.example.org",
       "users": [{"user_id": "@alice:work.example.org", "is_admin": true, "deactivated": false,
                  "password": "..."}],
       "rooms": [{"room_id": "!a:work.example.org", "name": "General",
                  "messages": [{"event_id": "$1", "sender": "@alice:...", "body": "hi"}]}]}]}

Users, rooms and messages may be any JSON value, so that tests can seed the odd shapes a
real server might send (non-objects, wrong member types); the methods that look a user or
room up only find objects with a string id. Every change lasts for the life of the process.
"""

import copy
import itertools
import json

# server.py puts standin_common's folder on sys.path before importing this module.
from standin_common import RpcFault


# Members a server keeps to itself: never part of a result.
_PRIVATE_USER = ("password",)
_PRIVATE_ROOM = ("messages",)


# Used when the stand-in is started without --seed.
DEFAULT_SEED = {"profiles": [{
    "name": "default", "server_name": "example.org", "version": "1.0.0",
    "users": [{"user_id": "@admin:example.org", "is_admin": True, "deactivated": False}],
    "rooms": [{"room_id": "!lobby:example.org", "name": "Lobby", "messages": []}]}]}


class State:
    """The stand-in's data: `seed` is the parsed seed or the path of a seed file."""

    def __init__(self, seed):
        if isinstance(seed, (str, bytes)) or hasattr(seed, "__fspath__"):
            with open(seed, encoding="utf-8") as f:
                seed = json.load(f)
        seed = copy.deepcopy(seed or {})
        self.profiles = seed.get("profiles") or [{"name": "default"}]
        for p in self.profiles:
            p.setdefault("users", [])
            p.setdefault("rooms", [])
        self._event_ids = itertools.count(1)

    def profile(self, params):
        name = params.get("profile")
        if name is None:
            return self.profiles[0]
        if not isinstance(name, str):
            raise _invalid("profile must be a string")
        for p in self.profiles:
            if p.get("name") == name:
                return p
        raise RpcFault(-32000, f"Profile not found: {name}", {"profile": name})


def _invalid(why):
    return RpcFault(-32602, "Invalid params", {"reason": why})


def _text(params, name, required=True):
    value = params.get(name)
    if value is None and not required:
        return None
    if not isinstance(value, str):
        raise _invalid(f"{name} must be a string")
    return value


def _domain(profile):
    return profile.get("server_name") or "example.org"


def _find(items, key, ident):
    for item in items:
        if isinstance(item, dict) and item.get(key) == ident:
            return item
    return None


def _user(profile, user_id):
    user = _find(profile["users"], "user_id", user_id)
    if user is None:
        raise RpcFault(-32000, f"User not found: {user_id}", {"user_id": user_id})
    return user


def _room(profile, room_id):
    room = _find(profile["rooms"], "room_id", room_id)
    if room is None:
        raise RpcFault(-32000, f"Room not found: {room_id}", {"room_id": room_id})
    return room


def _public(item, private):
    if isinstance(item, dict):
        return {k: v for k, v in item.items() if k not in private}
    return item


def _health(state, params):
    p = state.profile(params)
    out = {"healthy": p.get("healthy", True), "profile": p.get("name"),
           "server_name": p.get("server_name"),
           "server_reachable": p.get("server_reachable", True), "version": p.get("version")}
    return {k: v for k, v in out.items() if v is not None}


def _server_stats(state, params):
    p = state.profile(params)
    out = {"server_name": p.get("server_name", ""), "version": p.get("version", ""),
           "total_users": len(p["users"]), "total_rooms": len(p["rooms"])}
    if "memory_usage" in p:
        out["memory_usage"] = p["memory_usage"]
    return out


def _list_profiles(state, params):
    return [p.get("name") for p in state.profiles]


def _list_users(state, params):
    return [_public(u, _PRIVATE_USER) for u in state.profile(params)["users"]]


def _create_user(state, params):
    p = state.profile(params)
    username = _text(params, "username")
    password = _text(params, "password")
    if not username:
        raise _invalid("username must not be empty")
    admin = params.get("admin", False)
    if not isinstance(admin, bool):
        raise _invalid("admin must be a boolean")
    displayname = _text(params, "displayname", required=False)
    user_id = username if username.startswith("@") else f"@{username}:{_domain(p)}"
    if _find(p["users"], "user_id", user_id) is not None:
        raise RpcFault(-32000, f"User already exists: {user_id}", {"user_id": user_id})
    user = {"user_id": user_id, "is_admin": admin, "deactivated": False, "password": password}
    if displayname is not None:
        user["displayname"] = displayname
    p["users"].append(user)
    return _public(user, _PRIVATE_USER)


def _delete_user(state, params):
    user = _user(state.profile(params), _text(params, "user_id"))
    user["deactivated"] = True
    return True


def _reset_password(state, params):
    p = state.profile(params)
    user = _user(p, _text(params, "user_id"))
    user["password"] = _text(params, "new_password")
    return True


def _list_rooms(state, params):
    return [_public(r, _PRIVATE_ROOM) for r in state.profile(params)["rooms"]]


def _set_disabled(disabled):
    def method(state, params):
        room = _room(state.profile(params), _text(params, "room_id"))
        room["disabled"] = disabled
        return True
    return method


def _send_message(state, params):
    p = state.profile(params)
    room = _room(p, _text(params, "room_id"))
    body = _text(params, "body")
    if room.get("disabled") is True:
        raise RpcFault(-32000, f"Room is disabled: {room['room_id']}", {"room_id": room["room_id"]})
    event_id = f"$roomdeck{next(state._event_ids)}:{_domain(p)}"
    sender = p.get("bot_user") or f"@roomdeck:{_domain(p)}"
    room.setdefault("messages", []).append({"event_id": event_id, "sender": sender, "body": body})
    return event_id


def _get_messages(state, params):
    p = state.profile(params)
    room = _room(p, _text(params, "room_id"))
    limit = params.get("limit", 10)
    if not isinstance(limit, int) or isinstance(limit, bool):
        raise _invalid("limit must be an integer")
    if limit < 0:
        raise _invalid("limit must not be negative")
    messages = room.get("messages", [])
    return messages[-limit:] if limit else []


_METHODS = {
    "health": _health,
    "list_profiles": _list_profiles,
    "list_rooms": _list_rooms,
    "list_users": _list_users,
    "create_user": _create_user,
    "delete_user": _delete_user,
    "enable_room": _set_disabled(False),
    "disable_room": _set_disabled(True),
    "get_messages": _get_messages,
    "send_message": _send_message,
    "server_stats": _server_stats,
    "reset_password": _reset_password,
}


def dispatch(state, method, params):
    """Returns the `result` of `method`, or raises RpcFault."""
    fn = _METHODS.get(method)
    if fn is None:
        raise RpcFault(-32601, "Method not found", {"method": method})
    if params is None:
        params = {}
    if not isinstance(params, dict):
        raise _invalid("params must be an object")
    return fn(state, params)
