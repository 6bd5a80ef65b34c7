"""Writes the NuGet package Quorvel.Ocr.<version>.nupkg: the manifest, the binding as a source
file, the native libraries under runtimes/, the .targets for .NET Framework projects and the
readme, in the Open Packaging layout NuGet clients read. Files in a fixed order with a fixed time:
the same inputs give the same package.

    python3 write_package.py --version V --dll quorvel_ocr_ffi.dll --so libquorvel_ocr_ffi.so
        --binding QuorvelOcr.cs --project-url URL --license SPDX -o OUT.nupkg
"""

import argparse
import zipfile
from pathlib import Path
from xml.sax.saxutils import escape

HERE = Path(__file__).resolve().parent
ID = "Quorvel.Ocr"


def manifest(version: str, project_url: str, license_expression: str) -> str:
    """The manifest with its fields filled in; an element with no value is left out (NuGet
    clients reject an empty project URL)."""
    text = (HERE / f"{ID}.nuspec").read_text(encoding="utf-8")
    values = {"@VERSION@": version, "@PROJECT_URL@": project_url, "@LICENSE@": license_expression}
    lines = []
    for line in text.splitlines(keepends=True):
        placeholders = [name for name in values if name in line]
        if placeholders and not values[placeholders[0]]:
            continue
        for name in placeholders:
            line = line.replace(name, escape(values[name]))
        lines.append(line)
    return "".join(lines)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--dll", required=True, type=Path, help="the 64-bit Windows DLL")
    parser.add_argument("--so", required=True, type=Path, help="the x86-64 Linux library")
    parser.add_argument("--binding", required=True, type=Path, help="the C# binding's source")
    parser.add_argument("--project-url", default="")
    parser.add_argument("--license", default="", help="an SPDX license expression")
    parser.add_argument("-o", "--output", required=True, type=Path)
    options = parser.parse_args()

    binding = options.binding.read_bytes()
    files = {
        f"{ID}.nuspec": manifest(options.version, options.project_url, options.license).encode(),
        "README.md": (HERE / "README.md").read_bytes(),
        # PackageReference projects compile contentFiles/; packages.config projects get content/
        # added to the project.
        "contentFiles/cs/any/QuorvelOcr.cs": binding,
        "content/QuorvelOcr.cs": binding,
        # Compatible with netstandard2.0 and later, with no assembly of its own.
        "lib/netstandard2.0/_._": b"",
        f"build/{ID}.targets": (HERE / f"{ID}.targets").read_bytes(),
        "runtimes/win-x64/native/quorvel_ocr_ffi.dll": options.dll.read_bytes(),
        "runtimes/linux-x64/native/libquorvel_ocr_ffi.so": options.so.read_bytes(),
    }
    extensions = sorted({Path(name).suffix.lstrip(".") or "_" for name in files} | {"rels", "psmdcp"})
    types = "".join(
        f'<Default Extension="{e}" ContentType="application/octet" />' for e in extensions
        if e not in ("rels", "psmdcp", "_"))
    package_parts = {
        "[Content_Types].xml": (
            '<?xml version="1.0" encoding="utf-8"?><Types xmlns="http://schemas.openxmlformats.org/'
            'package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.'
            'openxmlformats-package.relationships+xml" /><Default Extension="psmdcp" ContentType='
            '"application/vnd.openxmlformats-package.core-properties+xml" />' + types +
            '<Override PartName="/lib/netstandard2.0/_._" ContentType="application/octet" /></Types>'),
        "_rels/.rels": (
            '<?xml version="1.0" encoding="utf-8"?><Relationships xmlns="http://schemas.'
            'openxmlformats.org/package/2006/relationships"><Relationship Type="http://schemas.'
            f'microsoft.com/packaging/2010/07/manifest" Target="/{ID}.nuspec" Id="R0" />'
            '<Relationship Type="http://schemas.openxmlformats.org/package/2006/relationships/'
            'metadata/core-properties" Target="/package/services/metadata/core-properties/'
            'properties.psmdcp" Id="R1" /></Relationships>'),
        "package/services/metadata/core-properties/properties.psmdcp": (
            '<?xml version="1.0" encoding="utf-8"?><coreProperties xmlns:dc="http://purl.org/dc/'
            'elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/'
            '2001/XMLSchema-instance" xmlns="http://schemas.openxmlformats.org/package/2006/metadata/'
            f'core-properties"><dc:creator>quorvel_ocr contributors</dc:creator><dc:identifier>{ID}'
            f'</dc:identifier><version>{escape(options.version)}</version><keywords>ocr screen-capture'
            ' digits native</keywords></coreProperties>'),
    }
    options.output.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(options.output, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as package:
        for name, data in [*sorted(files.items()), *package_parts.items()]:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            package.writestr(info, data)


if __name__ == "__main__":
    main()
