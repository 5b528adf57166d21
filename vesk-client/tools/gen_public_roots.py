#!/usr/bin/env python3
"""Writes the public TLS trust anchors of the ca-certificates bundle (the
Mozilla-derived certificates, one PEM file each) into a C++ source file, so
the client never reads the system store at run time."""

import argparse
import pathlib
import sys


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--roots-dir", required=True)
    ap.add_argument("--output", required=True)
    args = ap.parse_args()

    pems = []
    for path in sorted(pathlib.Path(args.roots_dir).glob("*.crt")):
        text = path.read_text(encoding="ascii")
        count = text.count("-----BEGIN CERTIFICATE-----")
        if count != 1 or "-----END CERTIFICATE-----" not in text:
            print(f"{path}: expected exactly one certificate", file=sys.stderr)
            return 1
        pems.append(text.strip() + "\n")
    if not pems:
        print(f"{args.roots_dir}: no certificates", file=sys.stderr)
        return 1
    body = "".join(pems)
    delimiter = "vesk_roots"
    assert f"){delimiter}\"" not in body

    out = pathlib.Path(args.output)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(
        "// Generated from the ca-certificates bundle; do not edit.\n"
        "#include <cstddef>\n#include <string_view>\n\n"
        '#include "vesk-client/transport/tls.hpp"\n\n'
        "namespace vesk_client::transport {\n\n"
        "namespace {\n"
        f"constexpr std::string_view kPem = R\"{delimiter}({body}){delimiter}\";\n"
        "}  // namespace\n\n"
        "std::string_view public_roots_pem() { return kPem; }\n"
        f"std::size_t public_root_count() {{ return {len(pems)}; }}\n\n"
        "}  // namespace vesk_client::transport\n",
        encoding="ascii")
    return 0


if __name__ == "__main__":
    sys.exit(main())
