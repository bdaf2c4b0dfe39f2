#!/usr/bin/python3
"""The service logs a test run kept: `clear FOLDER` before the first test, `check FOLDER` after the
last. The check fails on any line that holds a token, a password, a cookie, an authorization header
or a request body."""
import os
import re
import shutil
import sys

# 256-bit tokens are 43 base64url characters; user ids and event ids are UUIDs, shorter and hyphened
# in groups of at most 12.
SECRETS = [
    ("a token", re.compile(r"(?<![A-Za-z0-9_-])[A-Za-z0-9_-]{40,}(?![A-Za-z0-9_-])")),
    ("an authorization header", re.compile(r"(?i)authorization|bearer ")),
    ("a cookie", re.compile(r"(?i)cookie|set-cookie|__Host-")),
    ("a password", re.compile(r"(?i)password\s*[=:]|correct horse|passwd")),
    ("a request body", re.compile(r'\{\s*"|"[a-z_]+"\s*:')),
    ("a query string", re.compile(r"^\S+ /\S*\?")),
]


def main():
    command, folder = sys.argv[1], sys.argv[2]
    if command == "clear":
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return 0
    findings = []
    lines = 0
    files = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    for name in files:
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as log:
            for number, line in enumerate(log, 1):
                lines += 1
                for what, pattern in SECRETS:
                    if pattern.search(line):
                        findings.append(f"{name}:{number}: {what}: {line.rstrip()[:300]}")
    for finding in findings[:50]:
        print(finding)
    print(f"{len(files)} service logs, {lines} lines, {len(findings)} lines holding a secret")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
