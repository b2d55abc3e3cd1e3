# python3-dbf's side of bench/run_peers.sh: one workload per run, as engine_work does
# for the engine. Run with Debian's interpreter:
#   /usr/bin/python3 pydbf_work.py append TABLE COUNT | scan TABLE | dump TABLE
#                                  | import TABLE CSV
import csv
import datetime
import sys

import dbf

FIELDS = 'PAS N(3,0); PAD N(3,0); POULS N(3,0); DATE D; HEURE C(8)'


def reading(i):
    """The values of reading i, as bench/peers/readings.h makes them."""
    return (100 + i % 60, 60 + i % 40, 50 + i % 50,
            datetime.date(2000 + i % 25, 1 + i % 12, 1 + i % 28),
            '%02d:%02d:%02d' % (i % 24, i % 60, (i // 60) % 60))


def new_table(path):
    table = dbf.Table(path, FIELDS, dbf_type='db3', codepage='cp1252')
    table.open(dbf.READ_WRITE)
    return table


def append(path, count):
    table = new_table(path)
    for i in range(count):
        table.append(reading(i))
    table.close()


def scan(path):
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    print(sum(record[0] for record in table))
    table.close()


def dump(path):
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    out = csv.writer(sys.stdout, lineterminator='\r\n')
    out.writerow(table.field_names)
    for record in table:
        out.writerow(list(record))
    table.close()


def import_csv(path, csv_path):
    table = new_table(path)
    with open(csv_path, newline='') as rows:
        reader = csv.reader(rows)
        next(reader)
        for pas, pad, pouls, date, time in reader:
            table.append((int(pas), int(pad), int(pouls),
                          datetime.date.fromisoformat(date), time))
    table.close()


work = sys.argv[1]
if work == 'append':
    append(sys.argv[2], int(sys.argv[3]))
elif work == 'scan':
    scan(sys.argv[2])
elif work == 'dump':
    dump(sys.argv[2])
elif work == 'import':
    import_csv(sys.argv[2], sys.argv[3])
else:
    sys.exit('unknown workload ' + work)
