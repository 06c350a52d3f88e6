#!/usr/bin/env python3
"""Summary of one CTest run from its JUnit file: passed, failed and skipped tests, and why the
skipped ones skipped (grouped by reason), so that a run where the reference data are missing
does not read as a clean 100%.

Usage: test_summary.py LABEL JUNIT.xml
"""
import collections
import re
import sys
import xml.etree.ElementTree as ElementTree


def skip_reason(case):
    text = case.findtext('system-out') or ''
    lines = text.splitlines()
    for i, line in enumerate(lines):
        # GoogleTest: "file:line: Skipped", then the message.
        if line.endswith(': Skipped') and i + 1 < len(lines) and lines[i + 1].strip():
            return lines[i + 1].strip()
        # The end-to-end scripts: "skipped: reason".
        if line.startswith('skipped: '):
            return line[len('skipped: '):].strip()
    skipped = case.find('skipped')
    message = skipped.get('message') if skipped is not None else ''
    if message and message != 'SKIP_REGULAR_EXPRESSION_MATCHED':
        return message
    return 'no reason given'


def main():
    label, path = sys.argv[1], sys.argv[2]
    cases = ElementTree.parse(path).getroot().iter('testcase')
    counts = collections.Counter()
    reasons = collections.Counter()
    failed = []
    for case in cases:
        status = case.get('status')
        if status == 'run':
            counts['passed'] += 1
        elif status == 'notrun' or case.find('skipped') is not None:
            counts['skipped'] += 1
            reasons[re.sub(r'\s+', ' ', skip_reason(case))] += 1
        else:
            counts['failed'] += 1
            failed.append(case.get('name'))
    print('%s: %d passed, %d failed, %d skipped' % (label, counts['passed'], counts['failed'],
                                                   counts['skipped']))
    for reason, count in reasons.most_common():
        print('  %d skipped: %s' % (count, reason))
    for name in failed:
        print('  failed: %s' % name)


if __name__ == '__main__':
    main()
