#!/usr/bin/python3
"""Decodes an advertised "n" value (unpadded base64url endpoint info) to JSON."""

import base64
import json
import sys

value = sys.argv[1]
raw = base64.urlsafe_b64decode(value + "=" * (-len(value) % 4))
length = raw[17]
name = raw[18:18 + length]
print(json.dumps({"flags": raw[0], "length": length, "size": len(raw),
                  "name": name.decode("utf-8")}))
