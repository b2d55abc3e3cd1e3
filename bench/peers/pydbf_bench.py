# The storage benchmark's work done by python3-dbf: appending 100 000 records of the
# readings schema (PAS, PAD, POULS N(3,0), DATE D, HEURE C(8)) to a new table, and
# reading every value of every record back. Prints one line per measurement,
# "NAME SECONDS", for bench/run_storage.sh. Run with Debian's interpreter:
#   /usr/bin/python3 pydbf_bench.py [RECORDS]
import datetime
import os
import sys
import tempfile
import time

import dbf

RECORDS = int(sys.argv[1]) if len(sys.argv) > 1 else 100000


def reading(i):
    """The values of reading i, the same in every program of the benchmark."""
    return (100 + i % 60, 60 + i % 40, 50 + i % 50,
            datetime.date(2000 + i % 25, 1 + i % 12, 1 + i % 28),
            '%02d:%02d:%02d' % (i % 24, i % 60, (i // 60) % 60))


def append(path):
    table = dbf.Table(path, 'PAS N(3,0); PAD N(3,0); POULS N(3,0); DATE D; HEURE C(8)',
                      dbf_type='db3', codepage='cp1252')
    table.open(dbf.READ_WRITE)
    for i in range(RECORDS):
        table.append(reading(i))
    table.close()


def read_all(path):
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    total = 0
    for record in table:
        total += record[0] + record[1] + record[2]
        record[3]
        record[4]
    table.close()
    return total


with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, 'readings.dbf')
    start = time.perf_counter()
    append(path)
    print('pydbf_append %.6f' % (time.perf_counter() - start))
    start = time.perf_counter()
    read_all(path)
    print('pydbf_read_all %.6f' % (time.perf_counter() - start))
