#!/usr/bin/env python3
"""Fills a project database, made beforehand by the program, with the stored
rows of a big survey, for the cold-start benchmark on a realistic project:

    fill_big_project.py PROJECT.db LINES [SHOTS_PER_LINE]

Each line gets SHOTS_PER_LINE shot points (2000 by default) of 3 sources x 48
guns (a shot-level row and 48 gun rows each) and a far-field row per source
with a 4 KiB signature. 20 lines make a database of about 2.5 GB.
"""
import sqlite3
import sys


def main():
    db, lines = sys.argv[1], int(sys.argv[2])
    shots = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    con = sqlite3.connect(db, isolation_level=None)
    con.execute("PRAGMA journal_mode=WAL")
    con.execute("PRAGMA synchronous=OFF")
    for line in range(lines):
        name = f"{1001 + line}P1"
        con.execute("BEGIN")
        # The shot-level row (gun 0) carries no file path, so the table's
        # one-file trigger never removes the gun rows inserted beside it.
        con.execute(
            """
            INSERT INTO shot_data (line_name, shot_point, source_number, source_id,
                gun_number, sub_string, cluster_number, firing_time, depth, pressure,
                nominal_depth, nominal_pressure, gun_aim_point, gun_error, triggered,
                auto_fire, volume, navmask, nav_mask_ok, volume_fired, pb_ratio,
                file_number, filepath, shot_time, inserted_utc)
            WITH RECURSIVE sp(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM sp WHERE n < ?2 - 1),
                 src(s) AS (VALUES (1), (2), (3)),
                 gun(g) AS (SELECT 0 UNION ALL SELECT g + 1 FROM gun WHERE g < 48)
            SELECT ?1, 1001 + n, s, s, g, 1 + (g - 1) / 16, 1 + (g - 1) / 2,
                   50.0 + (abs(random()) % 100) / 100.0, 6.0 + (abs(random()) % 40) / 100.0,
                   2000 + abs(random()) % 50, 6.0, 2000, 50.0, (abs(random()) % 100) / 100.0 - 0.5,
                   1, 0, 250, printf('%04X', 3 << (2 * (s - 1))), 1, 250, 12.5,
                   n, CASE WHEN g = 0 THEN NULL ELSE
                     printf('/data/segd/%s/%08d.segd', ?1, 1001 + n) END,
                   printf('2026-12-%02d %02d:%02d:%02d', 1 + ?3 % 28, n / 3600 % 24, n / 60 % 60,
                          n % 60),
                   '2026-12-01T00:00:00Z'
            FROM sp, src, gun
            """,
            (name, shots, line),
        )
        con.execute(
            """
            INSERT INTO far_field (line_name, shot_point, source_number, source_id, method,
                peak_to_peak, zero_to_peak, rms_2s, peak_freq_hz, n_checks, n_failed,
                inserted_utc, sig_dt, signature)
            WITH RECURSIVE sp(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM sp WHERE n < ?2 - 1),
                 src(s) AS (VALUES (1), (2), (3))
            SELECT ?1, 1001 + n, s, s, 'notional', 80.0, 42.0, 3.1, 9.5, 12, 0,
                   '2026-12-01T00:00:00Z', 0.0005, randomblob(4096)
            FROM sp, src
            """,
            (name, shots),
        )
        con.execute("COMMIT")
        print(f"{name}: {shots} shot points", flush=True)
    con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    con.close()


if __name__ == "__main__":
    main()
