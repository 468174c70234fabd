# The Python client's pipelined rate of small reads: COUNT reads of one 1 KiB file in flight at
# once through Service.pipeline(), best of REPEATS; prints "reads/s N".
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "clients", "python"))
import rooted  # noqa: E402

program, root, count, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
best = 0.0
with rooted.Service([root], program) as service:
    pipeline = service.pipeline()
    for _ in range(repeats):
        started = time.perf_counter()
        futures = [pipeline.read("small.txt", 1024) for _ in range(count)]
        for future in futures:
            assert len(future.result().data) == 1024
        best = max(best, count / (time.perf_counter() - started))
print(f"reads/s {best:.0f}")
