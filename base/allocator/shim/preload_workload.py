# A workload of the system's Python on the heap: the preload library must
# be the allocator actually serving it.
import ctypes
import json
import sqlite3

libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
libc.malloc_usable_size.argtypes = [ctypes.c_void_p]
block = libc.malloc(1)
assert libc.malloc_usable_size(block) == 16, "not on the heap"

db = sqlite3.connect(":memory:")
db.execute("create table t (k integer primary key, v text)")
db.executemany("insert into t (v) values (?)",
               (("value %d" % i * (i % 7 + 1),) for i in range(100000)))
db.execute("create index tv on t (v)")
count, = db.execute("select count(*) from t where v like 'value 1%'").fetchone()
assert count > 0

records = [{"id": i, "tags": ["a" * (i % 50), str(i)], "nested": {"x": i / 3}}
           for i in range(100000)]
text = json.dumps(records)
assert json.loads(text) == records
