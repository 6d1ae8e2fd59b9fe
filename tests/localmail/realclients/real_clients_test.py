#!/usr/bin/python3
"""The local SMTP and POP3 servers driven by mail programs written elsewhere:
Python's smtplib and poplib, and fetchmail. Mail sent with smtplib comes back
through poplib and fetchmail byte for byte, as the servers store and serve it:
every line end becomes one line end (CRLF on the wire, LF for fetchmail's
delivery program), a line keeps its trailing white space, and the dots of
SMTP and POP3 transparency are added and taken away by the programs.

Usage: real_clients_test.py LAUNCHER [unittest arguments]
(LAUNCHER is the tallora-test-localserver program.)
"""
import os
import poplib
import re
import resource
import shutil
import smtplib
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

LAUNCHER = None
DOMAIN = "zenthar-sat.example"
USER, PASSWORD = "Skipper", "sea pw"

# Messages as a mail program hands them to smtplib.
MESSAGES = [
    b"From: friend@shore.example\r\nTo: Skipper@zenthar-sat.example\r\nSubject: plain\r\n\r\nhello\r\n",
    # Transparency: lines that start with dots, a line that is only a dot.
    b"Subject: dots\r\n\r\n.\r\n..\r\n.leading\r\n...three\r\nend\r\n",
    # Bare LF and bare CR line ends, trailing blanks and tabs, 8-bit bytes.
    b"Subject: caf\xe9 \xff\n\nline with blanks   \nline with tab\t\rcr only\r\n\r\nlast line",
    # A long line and an empty body.
    b"Subject: long\r\n\r\n" + b"x" * 2000 + b"\r\n",
    b"Subject: empty body\r\n\r\n",
]


def lines_as_stored(message):
    """The message's lines as the servers keep and serve them: the SMTP server
    keeps every byte of a line but its end (CRLF or LF); the POP3 server ends
    a line at LF, CRLF or a CR left inside."""
    if message.endswith(b"\r\n"):
        message = message[:-2]
    return re.split(rb"\r\n|\n|\r", message)


class Servers:
    """The launcher with a fresh data folder and one user."""

    def __init__(self, file_limit=None, folder=None):
        """`folder`: the data folder of servers run before, to go on with."""
        self.dir = folder or tempfile.mkdtemp(prefix="tallora-realclients-")

        def limit():
            if file_limit:
                resource.setrlimit(resource.RLIMIT_NOFILE, (file_limit, file_limit))

        self.proc = subprocess.Popen(
            [LAUNCHER, "--data", self.dir, "--user", USER + ":" + PASSWORD, "--user", "mate:m8",
             "--domain", DOMAIN],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=limit)
        ports = {}
        for _ in range(2):
            name, port = self.proc.stdout.readline().split()
            ports[name.decode()] = int(port)
        self.smtp, self.pop3 = ports["SMTP"], ports["POP3"]
        self.spool = os.path.join(self.dir, "data", USER)

    def close(self, show_logs=False, kill=False, keep=False):
        """Stops the servers (`kill`: at once, by SIGKILL) and removes their
        folder unless `keep`; the program's exit code."""
        if kill:
            self.proc.kill()
        self.proc.stdin.close()
        rc = self.proc.wait(timeout=120)
        self.proc.stdout.close()
        if show_logs or (rc != 0 and not kill):
            # What the servers wrote, for the log of a failed run.
            for name in ("smtp.log", "pop3.log"):
                path = os.path.join(self.dir, "data", name)
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        lines = f.read().decode("utf-8", "replace").splitlines()
                    sys.stderr.write("---- %s (last 60 of %d lines)\n%s\n" % (name, len(lines), "\n".join(lines[-60:])))
        if not keep:
            shutil.rmtree(self.dir, ignore_errors=True)
        return rc


def failed(test):
    """Whether the running test has failed so far (for its tearDown)."""
    result = test._outcome.result
    return any(t is test for t, _ in result.errors + result.failures)


class RealClients(unittest.TestCase):
    def setUp(self):
        self.servers = Servers()

    def tearDown(self):
        self.assertEqual(self.servers.close(show_logs=failed(self)), 0, "the server program did not end cleanly")

    def send_all(self):
        with smtplib.SMTP("127.0.0.1", self.servers.smtp, timeout=60) as s:
            for m in MESSAGES:
                self.assertEqual(s.sendmail("friend@shore.example", [USER + "@" + DOMAIN], m), {})

    def pop_messages(self, delete=False):
        """Every message over poplib: (lines, octets, listed size)."""
        p = poplib.POP3("127.0.0.1", self.servers.pop3, timeout=60)
        p.user(USER)
        p.pass_(PASSWORD)
        count, total = p.stat()
        sizes = {}
        for entry in p.list()[1]:
            number, size = entry.split()
            sizes[int(number)] = int(size)
        got = []
        for n in range(1, count + 1):
            _, lines, octets = p.retr(n)
            got.append((lines, octets, sizes[n]))
            if delete:
                p.dele(n)
        self.assertEqual(total, sum(size for _, _, size in got))
        p.quit()
        return got

    def test_smtplib_mail_comes_back_through_poplib_byte_for_byte(self):
        self.send_all()
        got = self.pop_messages()
        self.assertEqual([lines for lines, _, _ in got], [lines_as_stored(m) for m in MESSAGES])
        # The sizes that STAT and LIST give are the octets that RETR carries.
        for lines, octets, size in got:
            self.assertEqual(octets, sum(len(l) + 2 for l in lines))
            self.assertEqual(size, octets)

    def test_fetchmail_keeps_then_fetches_every_mail_byte_for_byte(self):
        self.send_all()
        work = os.path.join(self.servers.dir, "fetchmail")
        out = os.path.join(work, "out")
        os.makedirs(out)
        saver = os.path.join(work, "save.py")
        with open(saver, "w") as f:
            f.write("import os, sys\n"
                    "data = sys.stdin.buffer.read()\n"
                    "n = len(os.listdir(sys.argv[1]))\n"
                    "open(os.path.join(sys.argv[1], '%03d' % n), 'wb').write(data)\n")
        rc_path = os.path.join(work, "fetchmailrc")
        with open(rc_path, "w") as f:
            f.write('poll 127.0.0.1 protocol pop3 port %d auth password no uidl\n'
                    '  username "%s" password "%s" is "%s" here\n'
                    '  mda "/usr/bin/python3 %s %s"\n'
                    '  keep fetchall no rewrite sslproto ""\n'
                    % (self.servers.pop3, USER, PASSWORD, USER, saver, out))
        os.chmod(rc_path, stat.S_IRUSR | stat.S_IWUSR)

        def fetch(*options):
            env = dict(os.environ, HOME=work)
            run = subprocess.run(["fetchmail", "-f", rc_path, "--idfile", os.path.join(work, "ids"),
                                  "--nosyslog", "--invisible", "-v"] + list(options),
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
            text = run.stdout.decode("latin-1")
            self.assertEqual(run.returncode, 0, text)
            self.assertNotIn("not the expected length", text)
            return text

        fetch()
        # fetchmail hands each message to its delivery program with LF line
        # ends, after a Received line of its own.
        saved = []
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), "rb") as f:
                saved.append(f.read())
        self.assertEqual(len(saved), len(MESSAGES))
        for data, message in zip(saved, MESSAGES):
            first, rest = data.split(b"\n", 1) if data.startswith(b"Received:") else (b"", data)
            while rest.startswith((b" ", b"\t")):  # the Received line's continuations
                rest = rest.split(b"\n", 1)[1]
            self.assertEqual(rest, b"\n".join(lines_as_stored(message)) + b"\n")

        # Kept: the same mail is still there, whole, for poplib.
        got = self.pop_messages()
        self.assertEqual([lines for lines, _, _ in got], [lines_as_stored(m) for m in MESSAGES])
        # Without --keep the mail is fetched once more and then leaves the spool.
        fetch("--nokeep")
        self.assertEqual(len(os.listdir(out)), 2 * len(MESSAGES))
        self.assertEqual([n for n in os.listdir(self.servers.spool) if n.endswith(".Mail")], [])

    def test_a_client_that_greets_again_is_served(self):
        with smtplib.SMTP("127.0.0.1", self.servers.smtp, timeout=60) as s:
            self.assertEqual(s.ehlo()[0], 250)
            s.mail("friend@shore.example")
            # A second greeting is answered and starts the transaction anew.
            self.assertEqual(s.ehlo()[0], 250)
            self.assertEqual(s.helo()[0], 250)
            self.assertEqual(s.rcpt("mate@" + DOMAIN)[0], 503)
            self.assertEqual(s.sendmail("friend@shore.example", ["mate@" + DOMAIN], MESSAGES[0]), {})
        got = self.pop_messages_of("mate", "m8")
        self.assertEqual(got, [lines_as_stored(MESSAGES[0])])

    def pop_messages_of(self, user, password):
        p = poplib.POP3("127.0.0.1", self.servers.pop3, timeout=60)
        p.user(user)
        p.pass_(password)
        got = [p.retr(n)[1] for n in range(1, p.stat()[0] + 1)]
        p.quit()
        return got

    def test_a_smuggled_mail_is_text_of_the_first(self):
        smuggled = ("MAIL FROM:<%s@%s>\r\nRCPT TO:<%s@%s>\r\nDATA\r\nSubject: SMUGGLED\r\n\r\nevil\r\n"
                    % (USER, DOMAIN, USER, DOMAIN)).encode()
        fakes = (b"\n.\n", b"\n.\r\n", b"\r\n.\n", b"\r\n. \r\n", b"\r\n.\r\r\n")
        for fake in fakes:
            s = smtplib.SMTP("127.0.0.1", self.servers.smtp, timeout=60)
            s.ehlo()
            s.mail("friend@shore.example")
            s.rcpt("mate@" + DOMAIN)
            self.assertEqual(s.docmd("DATA")[0], 354)
            s.send(b"Subject: real\r\n\r\nhello" + fake + smuggled + b".\r\n")
            self.assertEqual(s.getreply()[0], 250, fake)
            # No other reply is owed: the next one is QUIT's.
            self.assertEqual(s.docmd("QUIT")[0], 221, fake)
            s.close()
        self.assertEqual(self.pop_messages_of(USER, PASSWORD), [])
        got = self.pop_messages_of("mate", "m8")
        self.assertEqual(len(got), len(fakes))
        for lines in got:
            self.assertEqual(lines[:3], [b"Subject: real", b"", b"hello"])
            self.assertIn(b"Subject: SMUGGLED", lines)

    def test_a_restart_within_the_same_second_keeps_every_mail(self):
        """A mail's name begins with the second it was stored in: servers
        started again at once take names that their predecessor took."""
        spool = os.path.join(self.servers.dir, "data", "mate")
        same_second = 0
        for n in range(20):
            for kill in (False, True):
                with smtplib.SMTP("127.0.0.1", self.servers.smtp, timeout=60) as s:
                    s.sendmail("friend@shore.example", ["mate@" + DOMAIN], b"Subject: before %d\r\n" % n)
                before = set(os.listdir(spool))
                self.assertEqual(self.servers.close(kill=kill, keep=True) == 0, not kill)
                self.servers = Servers(folder=self.servers.dir)
                with smtplib.SMTP("127.0.0.1", self.servers.smtp, timeout=60) as s:
                    s.sendmail("friend@shore.example", ["mate@" + DOMAIN], b"Subject: after %d\r\n" % n)
                after = set(os.listdir(spool))
                self.assertTrue(before < after, "a mail was replaced")
                new = (after - before).pop()
                same_second += any(n[:8] == new[:8] for n in before)
            if same_second >= 4:
                break
        got = self.pop_messages_of("mate", "m8")
        self.assertEqual(len(got), 4 * (n + 1))
        if same_second == 0:
            sys.stderr.write("note: no restart came within the second; names did not meet\n")

    def test_a_client_that_goes_on_sending_after_quit_is_closed(self):
        """After QUIT a session reads what its client still sends for a while
        only: a client that sends without pause is closed (its sends fail),
        and the servers go on serving."""
        for port, quit_reply in ((self.servers.smtp, b"221 "), (self.servers.pop3, b"+OK ")):
            c = socket.create_connection(("127.0.0.1", port), timeout=60)
            replies = c.makefile("rb")
            replies.readline()
            c.sendall(b"QUIT\r\n")
            self.assertTrue(replies.readline().startswith(quit_reply))
            chunk, sent = b"x" * 65536, 0
            with self.assertRaises((ConnectionResetError, BrokenPipeError)):
                # Far more than a close may read.
                while sent < 1 << 30:
                    c.sendall(chunk)
                    sent += len(chunk)
            replies.close()
            c.close()
        self.send_all()
        self.assertEqual(len(self.pop_messages()), len(MESSAGES))

    def test_a_run_killed_while_it_stores_a_large_mail_leaves_nothing_unfinished(self):
        """A run killed while it writes a mail's copies into the spools leaves
        their hidden unfinished files there; the next run's start removes
        them, and every mail that was acknowledged is there."""
        big = b"Subject: big\r\n\r\n" + (b"y" * 998 + b"\r\n") * 10000
        spools = [os.path.join(self.servers.dir, "data", user) for user in (USER, "mate")]

        def unfinished():
            return [n for d in spools if os.path.isdir(d) for n in os.listdir(d) if n.endswith(".In")]

        kills = stored = 0
        for _ in range(20):
            outcome = []

            def send(port=self.servers.smtp):
                try:
                    with smtplib.SMTP("127.0.0.1", port, timeout=60) as s:
                        s.sendmail("friend@shore.example", [USER + "@" + DOMAIN, "mate@" + DOMAIN], big)
                    outcome.append(True)
                except (smtplib.SMTPException, OSError):
                    outcome.append(False)

            sender = threading.Thread(target=send)
            sender.start()
            # Killed the moment a copy is being written.
            while sender.is_alive() and not unfinished():
                pass
            killed = bool(unfinished())
            if killed:
                self.servers.close(kill=True, keep=True)
                kills += 1
            sender.join()
            stored += outcome == [True]
            if killed:
                self.servers = Servers(folder=self.servers.dir)
                self.assertEqual(unfinished(), [])
            if kills >= 2:
                break
        self.assertGreater(kills, 0, "no copy was ever caught being written")
        for user, password in ((USER, PASSWORD), ("mate", "m8")):
            got = self.pop_messages_of(user, password)
            self.assertEqual(len(got), stored)
            for lines in got:
                self.assertEqual(lines, lines_as_stored(big))

    def test_a_number_not_in_the_maildrop_is_refused_in_one_line(self):
        """poplib reads each reply after its command: a listing given for one
        message would put every later reply one step late."""
        self.send_all()
        for user, password, count in (("mate", "m8", 0), (USER, PASSWORD, len(MESSAGES))):
            p = poplib.POP3("127.0.0.1", self.servers.pop3, timeout=60)
            p.user(user)
            p.pass_(password)
            calls = (("UIDL 1", lambda: p.uidl(count + 1)), ("LIST 0", lambda: p.list(0)),
                     ("LIST n+1", lambda: p.list(count + 1)), ("UIDL 0", lambda: p.uidl(0)),
                     ("RETR 0", lambda: p.retr(0)), ("TOP 0 1", lambda: p.top(0, 1)),
                     ("DELE 0", lambda: p.dele(0)), ("DELE n+1", lambda: p.dele(count + 1)))
            for name, call in calls:
                with self.assertRaises(poplib.error_proto, msg=name) as refused:
                    call()
                self.assertEqual(refused.exception.args[0], b"-ERR no such message", name)
                self.assertEqual(p.stat()[0], count, name)
            p.quit()

    def test_a_second_login_to_a_maildrop_in_use_is_refused(self):
        first = poplib.POP3("127.0.0.1", self.servers.pop3, timeout=60)
        first.user(USER)
        first.pass_(PASSWORD)
        second = poplib.POP3("127.0.0.1", self.servers.pop3, timeout=60)
        second.user(USER)
        with self.assertRaises(poplib.error_proto) as refused:
            second.pass_(PASSWORD)
        self.assertEqual(refused.exception.args[0], b"-ERR maildrop already locked")
        first.quit()
        second.user(USER)
        self.assertTrue(second.pass_(PASSWORD).startswith(b"+OK"))
        second.quit()


class Flood(unittest.TestCase):
    """600 silent connections, half to each server, held while the servers'
    process may have at most 512 files open."""

    def setUp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        want = 2048 if hard == resource.RLIM_INFINITY else min(hard, 2048)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, want), hard))
        self.servers = Servers(file_limit=512)

    def tearDown(self):
        self.assertEqual(self.servers.close(show_logs=failed(self)), 0, "the server program did not end cleanly")

    def test_a_new_client_is_served_while_a_flood_is_held(self):
        held = []
        try:
            for port in (self.servers.smtp, self.servers.pop3):
                held += [socket.create_connection(("127.0.0.1", port), timeout=60) for _ in range(300)]
            with smtplib.SMTP("127.0.0.1", self.servers.smtp, timeout=60) as s:
                self.assertEqual(s.sendmail("friend@shore.example", [USER + "@" + DOMAIN], MESSAGES[0]), {})
            p = poplib.POP3("127.0.0.1", self.servers.pop3, timeout=60)
            p.user(USER)
            p.pass_(PASSWORD)
            self.assertEqual(p.retr(1)[1], lines_as_stored(MESSAGES[0]))
            p.quit()
        finally:
            # Whatever happened, the flood ends before the servers are stopped.
            for c in held:
                c.close()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    LAUNCHER = sys.argv.pop(1)
    unittest.main()
