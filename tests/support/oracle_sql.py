"""The statements side of the scripted Oracle server: runs what a client sends on SQLite.

Only what SQLite cannot run is translated: a `dual` view with SYSDATE and the functions
to_char and nvl, as the tool's embedded driver has them; ":name" placeholders bound by
position. Numbers are encoded in the server's own format for the wire.
"""

import datetime
import re
import sqlite3
from decimal import Decimal

TYPE_VARCHAR, TYPE_NUMBER = 1, 2


def oracle_number(value):
    """A number in the server's own format: an exponent byte, then base-100 digits."""
    d = Decimal(str(value)) if isinstance(value, float) else Decimal(value)
    if d == 0:
        return b"\x80"
    sign, digits, exponent = d.as_tuple()
    text = "".join(map(str, digits))
    if exponent > 0:
        text += "0" * exponent
        exponent = 0
    text = text.rjust(-exponent, "0")
    whole, fraction = text[:len(text) + exponent], text[len(text) + exponent:]
    if len(whole) % 2:
        whole = "0" + whole
    if len(fraction) % 2:
        fraction += "0"
    pairs = [int(x[i:i + 2]) for x in (whole, fraction) for i in range(0, len(x), 2)]
    e = len(whole) // 2 - 1
    while pairs and pairs[0] == 0:
        pairs.pop(0)
        e -= 1
    while pairs and pairs[-1] == 0:
        pairs.pop()
    pairs = pairs[:20]
    if not sign:
        return bytes([0xC1 + e] + [p + 1 for p in pairs])
    out = bytes([0x3E - e] + [101 - p for p in pairs])
    return out + (b"\x66" if len(pairs) < 20 else b"")


PLACEHOLDER = re.compile(r"'(?:[^']|'')*'|:(\w+)")


def placeholders(sql):
    """The statement with each ":name" outside quotes made "?", and the names in order."""
    names = []

    def swap(m):
        if m.group(1) is None:
            return m.group(0)
        names.append(m.group(1))
        return "?"
    return PLACEHOLDER.sub(swap, sql), names


def to_char(value, fmt=None):
    if value is None:
        return None
    if fmt is None:
        return str(value)
    text = str(value)
    parsed = None
    for form in ("%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d", "%Y%m%d"):
        try:
            parsed = datetime.datetime.strptime(text, form)
            break
        except ValueError:
            continue
    if parsed is None:
        return text
    out = fmt.upper()
    for token, code in (("YYYY", "%Y"), ("MM", "%m"), ("DD", "%d"), ("HH24", "%H"),
                        ("MI", "%M"), ("SS", "%S")):
        out = out.replace(token, code)
    return parsed.strftime(out)


def ora_error(e):
    text = str(e)
    if "UNIQUE" in text:
        return 1, "ORA-00001: unique constraint violated"
    if "no such table" in text:
        # SQLite's detail kept: it names the table, as the embedded driver's text does.
        return 942, "ORA-00942: table or view does not exist (%s)" % text
    if "no such column" in text:
        return 904, "ORA-00904: invalid identifier: " + text
    if "NOT NULL" in text:
        return 1400, "ORA-01400: cannot insert NULL: " + text
    return 900, "ORA-00900: invalid SQL statement: " + text


class Engine:
    """One session's view of the SQLite database: cursors by number, a transaction that a
    changing statement opens and commit or rollback ends."""

    def __init__(self, path):
        self.db = sqlite3.connect(path, timeout=10, isolation_level=None,
                                  check_same_thread=False)
        self.db.create_function("to_char", 1, to_char)
        self.db.create_function("to_char", 2, to_char)
        self.db.create_function("nvl", 2, lambda a, b: b if a is None or a == "" else a)
        self.db.execute("CREATE TEMP VIEW IF NOT EXISTS dual AS SELECT 'X' AS DUMMY, "
                        "datetime('now', 'localtime') AS SYSDATE, '+00:00' AS DBTIMEZONE")
        self.cursors, self.next_cursor = {}, 1

    def run(self, cursor_id, sql, values):
        """Returns (cursor id, columns or None, rows) or raises (code, text)."""
        if cursor_id == 0:
            cursor_id, self.next_cursor = self.next_cursor, self.next_cursor + 1
            self.cursors[cursor_id] = {"sql": sql}
        state = self.cursors.setdefault(cursor_id, {"sql": sql})
        sql = sql or state["sql"]
        state["sql"] = sql
        text, names = placeholders(sql)
        if len(values) != len(names):
            raise OraFailure(1008, "ORA-01008: not all variables bound")
        reading = is_query(text)
        lock = lock_clause(text)
        if lock:
            # The file has one write lock for everything: a table lock or FOR UPDATE takes it
            # until the session commits or rolls back, waiting as long as the statement says.
            kind, wait = lock
            self.take_write_lock(wait)
            if kind == "table":
                return cursor_id, None, 0
            text = FOR_UPDATE.sub("", text)
        try:
            if reading:
                cur = self.db.execute(text, values)
                rows = cur.fetchall()
                columns = [c[0].upper() for c in cur.description]
                state.pop("widths", None)
                state.update(columns=columns, rows=rows, at=0, types=column_types(rows, len(columns)))
                return cursor_id, state, 0
            if not self.db.in_transaction:
                self.db.execute("BEGIN")
            self.db.execute("SAVEPOINT statement")
            try:
                count = self.db.execute(text, values).rowcount
            except sqlite3.Error:
                self.db.execute("ROLLBACK TO statement")
                raise
            finally:
                self.db.execute("RELEASE statement")
            return cursor_id, None, max(count, 0)
        except sqlite3.Error as e:
            raise OraFailure(*ora_error(e))

    def take_write_lock(self, wait):
        if self.db.in_transaction:
            return
        if wait is not None:
            self.db.execute("PRAGMA busy_timeout = %d" % (wait * 1000))
        try:
            self.db.execute("BEGIN IMMEDIATE")
        except sqlite3.OperationalError as e:
            if wait is not None and "locked" in str(e):
                raise OraFailure(30006, "ORA-30006: resource busy; acquire with WAIT timeout "
                                 "expired")
            raise OraFailure(*ora_error(e))
        except sqlite3.Error as e:
            raise OraFailure(*ora_error(e))
        finally:
            if wait is not None:
                self.db.execute("PRAGMA busy_timeout = 10000")

    def run_many(self, cursor_id, sql, rows):
        """An array execution: a changing statement once per row of values, in order.
        Returns (cursor id, rows changed). As on the server, a failing row leaves the rows
        before it done (in the transaction) and the failure says how many were."""
        if cursor_id == 0:
            cursor_id, self.next_cursor = self.next_cursor, self.next_cursor + 1
        state = self.cursors.setdefault(cursor_id, {"sql": sql})
        sql = sql or state["sql"]
        state["sql"] = sql
        text, names = placeholders(sql)
        if is_query(text):
            raise OraFailure(24333, "ORA-24333: zero iteration count")
        if not self.db.in_transaction:
            self.db.execute("BEGIN")
        changed = 0
        for values in rows:
            if len(values) != len(names):
                raise OraFailure(1008, "ORA-01008: not all variables bound", changed)
            self.db.execute("SAVEPOINT statement")
            try:
                changed += max(self.db.execute(text, values).rowcount, 0)
            except sqlite3.Error as e:
                self.db.execute("ROLLBACK TO statement")
                raise OraFailure(*ora_error(e), rows=changed)
            finally:
                self.db.execute("RELEASE statement")
        return cursor_id, changed

    def end(self, commit):
        if self.db.in_transaction:
            self.db.execute("COMMIT" if commit else "ROLLBACK")


class OraFailure(Exception):
    """A statement's error; rows: how many rows of an array execution were done first."""

    def __init__(self, code, text, rows=0):
        super().__init__(text)
        self.code, self.text, self.rows = code, text, rows


FOR_UPDATE = re.compile(r"\s+FOR\s+UPDATE\b.*$", re.IGNORECASE | re.DOTALL)
WAIT = re.compile(r"\b(?:(NOWAIT)|WAIT\s+(\d+))\s*$", re.IGNORECASE)


def lock_clause(sql):
    """("table" or "rows", seconds to wait or None) for a statement that takes a lock."""
    if [w.upper() for w in sql.split()[:2]] == ["LOCK", "TABLE"]:
        kind = "table"
    elif is_query(sql) and FOR_UPDATE.search(sql):
        kind = "rows"
    else:
        return None
    m = WAIT.search(sql)
    return kind, (None if not m else 0 if m.group(1) else int(m.group(2)))


def is_query(sql):
    return sql.lstrip().lstrip("(").upper().startswith(("SELECT", "WITH"))


def column_types(rows, count):
    types = []
    for i in range(count):
        values = [row[i] for row in rows if row[i] is not None]
        numeric = values and all(isinstance(v, (int, float)) for v in values)
        types.append(TYPE_NUMBER if numeric else TYPE_VARCHAR)
    return types
