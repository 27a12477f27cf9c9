#!/usr/bin/env python3
"""A stand-in for the process manager, for tests and the demo.

Listens on a Unix socket and answers JSON-RPC 2.0 over HTTP/1.1, one request per
connection. It stores actions and services and really runs them:

  action.set       stores `spec` under its name
  service.set      stores `config.service` under its name
  service.restart  stops the service's processes if any, then starts one process per
                   action (`interpreter` "exec": the `script` file itself), with this
                   program's environment plus the action's `env`
  service.status   "created" before the first start; "starting" until every process is
                   alive and every health-check socket accepts a connection, then
                   "running" with the pid of the first action; "failed" once a process
                   ends on its own with a non-zero status or a signal, "exited" once all
                   have ended with status 0; "stopping" then "exited" after a stop
  service.stop     sends each process its `stop_signal` and SIGKILL after
                   `stop_timeout_ms`, in the background

Unknown services and methods get JSON-RPC errors.

Scripted mode (--script FILE): FILE is a JSON object from method name to a list of
answers, played in order, the last one repeating. An answer is one of
  {"result": VALUE}                   a JSON-RPC result
  {"error": {"code": N, "message": T}}  a JSON-RPC error
  {"close": true}                     the connection is closed without an answer
  {"body": TEXT}                      TEXT as the body of a 200 answer
Methods the script does not name get a plain success answer.

--requests FILE appends one JSON line per request received: the raw head and body as
text, and the method, id and params when the body was JSON.

SIGTERM stops every started process, removes the socket and exits 0.
"""

import argparse
import json
import os
import signal
import socket
import socketserver
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
import standin_common as common  # noqa: E402
from standin_common import RpcFault  # noqa: E402


def default_socket_path():
    proc = common.env_text("VELK_PROC_SOCKET")
    if proc is not None:
        return proc
    return common.default_socket("velk_proc", "rpc.sock")


class Close(Exception):
    """Close the connection without answering."""


class RawBody(Exception):
    def __init__(self, body):
        super().__init__("raw body")
        self.body = body


def accepts_connection(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.settimeout(0.5)
        s.connect(path)
        return True
    except OSError:
        return False
    finally:
        s.close()


def health_socket(check):
    """The Unix socket a health check probes, if any."""
    if check.get("openrpc_socket"):
        return check["openrpc_socket"]
    url = check.get("http_url") or ""
    if url.startswith("unix:"):
        rest = url[len("unix:"):]
        cut = rest.rfind(":/")
        return rest[:cut] if cut >= 0 else rest
    return None


class Process:
    def __init__(self, spec):
        self.spec = spec
        self.popen = None
        self.spawn_error = None
        argv = [spec["script"]]
        interpreter = spec.get("interpreter")
        if interpreter not in (None, "exec"):
            argv = [interpreter, "-c", spec["script"]]
        env = dict(os.environ)
        env.update(spec.get("env") or {})
        try:
            self.popen = subprocess.Popen(argv, env=env, cwd=spec.get("dir"),
                                          stdin=subprocess.DEVNULL, start_new_session=True)
        except OSError as e:
            self.spawn_error = str(e)

    def returncode(self):
        if self.popen is None:
            return 127
        return self.popen.poll()

    def alive(self):
        return self.returncode() is None

    def healthy(self):
        for check in self.spec.get("health_checks") or []:
            path = health_socket(check)
            if path is not None and not accepts_connection(path):
                return False
        return True

    def stop(self):
        """Stop signal, then SIGKILL after the stop timeout; waits for the end."""
        if not self.alive():
            return
        name = self.spec.get("stop_signal") or "SIGTERM"
        try:
            sig = signal.Signals[name]
        except KeyError:
            sig = signal.SIGTERM
        timeout = (self.spec.get("stop_timeout_ms") or 10000) / 1000.0
        try:
            self.popen.send_signal(sig)
            self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            self.popen.kill()
            self.popen.wait()
        except ProcessLookupError:
            pass


class Run:
    """One start of a service: its processes, one per action."""

    def __init__(self, specs):
        for spec in specs:
            clear_stale_sockets(spec)
        self.processes = [Process(spec) for spec in specs]
        self.stopping = False
        self.stopper = None

    def state(self):
        codes = [p.returncode() for p in self.processes]
        if self.stopping:
            return "exited" if all(c is not None for c in codes) else "stopping"
        if any(c is not None and c != 0 for c in codes):
            return "failed"
        if codes and all(c == 0 for c in codes):
            return "exited"
        if all(c is None for c in codes) and all(p.healthy() for p in self.processes):
            return "running"
        return "starting"

    def pid(self):
        if self.processes and self.processes[0].alive():
            return self.processes[0].popen.pid
        return None

    def begin_stop(self):
        self.stopping = True
        self.stopper = threading.Thread(target=self.stop_all, daemon=True)
        self.stopper.start()

    def stop_all(self):
        threads = [threading.Thread(target=p.stop) for p in self.processes]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def wait_stopped(self):
        if self.stopper is not None:
            self.stopper.join()


def clear_stale_sockets(spec):
    # A socket file nobody listens on would let a health check see a dead server.
    for path in (spec.get("kill_other") or {}).get("socket") or []:
        if os.path.exists(path) and not accepts_connection(path):
            try:
                os.unlink(path)
            except OSError:
                pass


def require(params, key, kind):
    value = params.get(key) if isinstance(params, dict) else None
    if not isinstance(value, kind):
        raise RpcFault(-32602, "Invalid params", {"member": key})
    return value


class Manager:
    def __init__(self):
        self.lock = threading.Lock()
        self.actions = {}
        self.services = {}

    def service(self, name):
        entry = self.services.get(name)
        if entry is None:
            raise RpcFault(-32001, "Service not found", {"name": name})
        return entry

    def dispatch(self, method, params):
        with self.lock:
            if method == "action.set":
                spec = require(params, "spec", dict)
                require(spec, "name", str)
                require(spec, "script", str)
                self.actions[spec["name"]] = spec
                return {"ok": True}
            if method == "service.set":
                config = require(params, "config", dict)
                service = require(config, "service", dict)
                name = require(service, "name", str)
                old = self.services.get(name, {})
                self.services[name] = {"definition": service, "run": old.get("run"),
                                       "restarts": old.get("restarts", 0),
                                       "run_id": old.get("run_id", 0)}
                return {"ok": True}
            if method == "service.status":
                name = require(params, "name", str)
                entry = self.service(name)
                answer = {"name": name, "restarts": entry["restarts"]}
                run = entry["run"]
                if run is None:
                    answer["state"] = "created"
                    return answer
                answer["current_run_id"] = entry["run_id"]
                answer["state"] = run.state()
                pid = run.pid()
                if pid is not None:
                    answer["pid"] = pid
                return answer
            if method == "service.restart":
                name = require(params, "name", str)
                entry = self.service(name)
                specs = []
                for action in entry["definition"].get("actions") or []:
                    if action not in self.actions:
                        raise RpcFault(-32002, "Action not found", {"action": action})
                    specs.append(self.actions[action])
                if entry["run"] is not None:
                    entry["run"].stop_all()
                    entry["restarts"] += 1
                entry["run"] = Run(specs)
                entry["run_id"] += 1
                return {"job_id": entry["run_id"], "ok": True}
            if method == "service.stop":
                name = require(params, "name", str)
                entry = self.service(name)
                run = entry["run"]
                if run is None or run.stopping:
                    return {"cancelled": 0, "ok": True}
                alive = sum(1 for p in run.processes if p.alive())
                run.begin_stop()
                return {"cancelled": alive, "ok": True}
            raise RpcFault(-32601, "Method not found", {"method": method})

    def shutdown(self):
        with self.lock:
            runs = [e["run"] for e in self.services.values() if e["run"] is not None]
        for run in runs:
            if not run.stopping:
                run.begin_stop()
        for run in runs:
            run.wait_stopped()


DEFAULT_ANSWERS = {
    "action.set": {"result": {"ok": True}},
    "service.set": {"result": {"ok": True}},
    "service.restart": {"result": {"job_id": 1, "ok": True}},
    "service.stop": {"result": {"cancelled": 0, "ok": True}},
    "service.status": {"result": {"state": "created"}},
}


class Script:
    def __init__(self, answers):
        self.lock = threading.Lock()
        self.answers = answers
        self.turn = {}

    def dispatch(self, method, params):
        with self.lock:
            queue = self.answers.get(method)
            if not queue:
                answer = DEFAULT_ANSWERS.get(method)
                if answer is None:
                    raise RpcFault(-32601, "Method not found", {"method": method})
            else:
                n = self.turn.get(method, 0)
                self.turn[method] = n + 1
                answer = queue[min(n, len(queue) - 1)]
        if answer.get("close"):
            raise Close()
        if "body" in answer:
            raise RawBody(answer["body"])
        if "error" in answer:
            e = answer["error"]
            raise RpcFault(e.get("code", -32000), e.get("message", ""), e.get("data"))
        return answer.get("result")

    def shutdown(self):
        pass


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def record(self, head, body, request):
        if self.path is None:
            return
        line = {"head": head.decode("latin-1"), "body": body.decode("utf-8", "replace")}
        if isinstance(request, dict):
            line["method"] = request.get("method")
            line["id"] = request.get("id")
            line["params"] = request.get("params")
        with self.lock, open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(line, ensure_ascii=False) + "\n")


def respond(conn, body):
    common.respond(conn, "200 OK", body.encode("utf-8"))


def make_handler(backend, recorder):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            got = common.RequestReader(self.request).read()
            if got is None:
                return  # a probe, or a client that went away
            head, body = got[0] + b"\r\n\r\n", got[1]
            try:
                request = json.loads(body)
            except ValueError:
                recorder.record(head, body, None)
                respond(self.request, json.dumps(
                    {"jsonrpc": "2.0", "error": {"code": -32700, "message": "Parse error"},
                     "id": None}))
                return
            recorder.record(head, body, request)
            rid = request.get("id") if isinstance(request, dict) else None
            try:
                method = request.get("method") if isinstance(request, dict) else None
                params = request.get("params") if isinstance(request, dict) else None
                result = backend.dispatch(method, params)
                answer = {"jsonrpc": "2.0", "result": result, "id": rid}
            except Close:
                return
            except RawBody as raw:
                respond(self.request, raw.body)
                return
            except RpcFault as fault:
                answer = common.fault_answer(fault, rid)
            respond(self.request, json.dumps(answer, ensure_ascii=False))

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--socket", help="socket path (default: from the environment)")
    parser.add_argument("--script", help="JSON file of scripted answers per method")
    parser.add_argument("--requests", help="file that receives one JSON line per request")
    args = parser.parse_args()

    path = args.socket or default_socket_path()
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            backend = Script(json.load(f))
    else:
        backend = Manager()
    recorder = Recorder(args.requests)
    common.serve(path, make_handler(backend, recorder), before_exit=backend.shutdown)


if __name__ == "__main__":
    main()
