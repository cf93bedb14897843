#!/usr/bin/python3
"""An SSH caller for the tests, with Paramiko: connects to the host, checks
its host key against the pinned public key, authenticates without a
password, asks for a pty and a shell, then relays standard input to the
channel and the channel to standard output, unchanged.

File descriptor 3, when open, takes commands, one a line:
  resize COLUMNS ROWS   a window-change request
  reset                 the connection ends with a reset (RST)
  junk COUNT            COUNT random bytes straight onto the socket, past SSH
  deaf                  the channel is not read (its window stays shut) ...
  hear                  ... until this
  flood COUNT           COUNT bytes on the channel, past the window the host gave
  shell                 the shell request, for a session begun with --no-shell
Standard input closing closes the channel (the caller hangs up). The
bridge ends when the host closes; a host key that is not the pinned one
ends it at once with exit code 3, before anything is sent. With --no-shell
the bridge writes "set up" on standard output once its pty was granted.
"""
import argparse
import os
import select
import socket
import struct
import sys
import threading

import paramiko


def options():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--pinned", required=True, help="the host's SSHHOST.PUB")
    p.add_argument("--user", default="guest")
    p.add_argument("--from", dest="source", help="a loopback address to call from")
    p.add_argument("--columns", type=int, default=80)
    p.add_argument("--rows", type=int, default=25)
    p.add_argument("--no-pty", action="store_true")
    p.add_argument("--window", type=int, help="the channel's window, in bytes")
    p.add_argument("--keyboard-interactive", action="store_true",
                   help="authenticate with keyboard-interactive instead of none")
    p.add_argument("--no-shell", action="store_true",
                   help="a channel and a pty, but no shell until asked (shell)")
    p.add_argument("--password-first", metavar="PASSWORD",
                   help="an SSH password authentication before none (refused)")
    p.add_argument("--password-change-first", nargs=2, metavar=("OLD", "NEW"),
                   help="an SSH password change request before none (refused)")
    p.add_argument("--leave-after-password", action="store_true",
                   help="hang up once the password requests are refused, saying \"left\"")
    return p.parse_args()


def pinned_key(path):
    with open(path) as f:
        kind, base64 = f.read().split()[:2]
    return kind, base64


def connect(o):
    source = (o.source, 0) if o.source else None
    sock = socket.create_connection(("127.0.0.1", o.port), source_address=source)
    transport = paramiko.Transport(sock)
    transport.start_client(timeout=30)
    key = transport.get_remote_server_key()
    if (key.get_name(), key.get_base64()) != pinned_key(o.pinned):
        print("ssh_bridge: host key differs from the pinned one", file=sys.stderr)
        sys.exit(3)
    if o.password_first is not None:
        try:
            transport.auth_password(o.user, o.password_first, fallback=False)
        except paramiko.AuthenticationException:
            pass  # refused, as it should be
    if o.password_change_first is not None:
        send_password_change(transport, o.user, *o.password_change_first)
    if o.leave_after_password:
        transport.close()
        os.write(1, b"left\n")
        sys.exit(0)
    authenticate(o, transport)
    channel = transport.open_session(window_size=o.window)
    if not o.no_pty:
        channel.get_pty(term="ansi", width=o.columns, height=o.rows)
    if o.no_shell:
        os.write(1, b"set up\n")
    else:
        channel.invoke_shell()
    return sock, transport, channel


def send_password_change(transport, user, old, new):
    """A password change request (Paramiko has no call for one), after a
    password request of one letter, which has Paramiko ask for the
    authentication service first."""
    try:
        transport.auth_password(user, "x", fallback=False)
    except paramiko.AuthenticationException:
        pass
    m = paramiko.Message()
    m.add_byte(bytes([50]))  # SSH_MSG_USERAUTH_REQUEST
    m.add_string(user)
    m.add_string("ssh-connection")
    m.add_string("password")
    m.add_boolean(True)
    m.add_string(old)
    m.add_string(new)
    refused = threading.Event()  # set by Paramiko when the refusal comes
    transport.auth_handler.auth_event = refused
    transport._send_message(m)
    refused.wait(30)


def authenticate(o, transport):
    if o.keyboard_interactive:
        transport.auth_interactive(o.user, lambda title, text, prompts: [])
    else:
        transport.auth_none(o.user)


def command(line, sock, channel, inputs):
    words = line.split()
    if words == ["deaf"] and channel in inputs:
        inputs.remove(channel)  # Paramiko grows the window only as it is read
    elif words == ["hear"] and channel not in inputs:
        inputs.append(channel)
    elif words[:1] == ["resize"] and len(words) == 3:
        channel.resize_pty(width=int(words[1]), height=int(words[2]))
    elif words[:1] == ["flood"] and len(words) == 2:
        channel.out_window_size = 1 << 62  # as if the host's window were endless
        channel.sendall(b"x" * int(words[1]))
    elif words == ["shell"]:
        channel.invoke_shell()
    elif words[:1] == ["junk"] and len(words) == 2:
        sock.sendall(os.urandom(int(words[1])))
    elif words == ["reset"]:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        os._exit(0)  # the kernel sends the reset; nothing is said in SSH


def control_open():
    """Whether fd 3 was given; asked before any socket could take its number."""
    try:
        os.fstat(3)
        return True
    except OSError:
        return False


def relay(sock, channel, control):
    inputs = [sys.stdin.fileno(), channel] + ([3] if control else [])
    pending = b""
    while True:
        ready, _, _ = select.select(inputs, [], [])
        if channel in ready:
            data = channel.recv(65536)
            if not data:
                return
            os.write(1, data)
        if sys.stdin.fileno() in ready:
            data = os.read(sys.stdin.fileno(), 65536)
            if not data:
                channel.close()
                inputs.remove(sys.stdin.fileno())
            else:
                channel.sendall(data)
        if 3 in ready:
            data = os.read(3, 4096)
            if not data:
                inputs.remove(3)
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                command(line.decode(), sock, channel, inputs)


def main():
    o = options()
    control = control_open()
    sock, transport, channel = connect(o)
    relay(sock, channel, control)
    transport.close()


if __name__ == "__main__":
    main()
