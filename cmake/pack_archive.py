#!/usr/bin/env python3
"""Packs a staged folder into a .tar.gz or a .zip whose bytes depend only on the staged names,
contents and kinds of file: entries in name order under one top folder, owner root, time stamp
SOURCE_DATE_EPOCH, permissions rwxr-xr-x (folders and programs) or rw-r--r--, no name or time
in the gzip header and no extra fields in the zip.

Usage: pack_archive.py STAGING TOP OUTPUT
  STAGING  the folder whose contents are packed
  TOP      the name of the top folder in the archive
  OUTPUT   the archive to write, ending in .tar.gz or .zip (replaced if it exists)

Or: pack_archive.py --deb-modes PACKAGE
  gives each member of the Debian package (an ar archive) the mode rw-r--r--, as dpkg-deb
  writes them, in place of the mode that the packer's umask left on them.
"""

import gzip
import os
import stat
import sys
import tarfile
import time
import zipfile


def entries(staging, top):
    """(path, name in the archive, is folder) for the top folder and everything under it, in
    the order of the names."""
    found = [(staging, top, True)]
    for folder, subfolders, files in os.walk(staging):
        relative = os.path.relpath(folder, staging)
        prefix = top if relative == "." else f"{top}/{relative}"
        for name in subfolders + files:
            path = os.path.join(folder, name)
            is_folder = os.path.isdir(path) and not os.path.islink(path)
            found.append((path, f"{prefix}/{name}", is_folder))
    return sorted(found, key=lambda entry: entry[1].encode())


def mode_of(path, is_folder):
    executable = is_folder or os.lstat(path).st_mode & 0o111
    return 0o755 if executable else 0o644


def pack_tar_gz(staging, top, output, epoch):
    with open(output, "wb") as raw, gzip.GzipFile(
        filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0
    ) as compressed, tarfile.open(
        fileobj=compressed, mode="w", format=tarfile.GNU_FORMAT
    ) as archive:
        for path, name, is_folder in entries(staging, top):
            info = archive.gettarinfo(path, name)
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mtime = epoch
            info.mode = mode_of(path, is_folder)
            if info.isreg():
                with open(path, "rb") as content:
                    archive.addfile(info, content)
            else:
                archive.addfile(info)


def pack_zip(staging, top, output, epoch):
    date_time = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(output, "w") as archive:
        for path, name, is_folder in entries(staging, top):
            if os.path.islink(path):
                sys.exit(f"pack_archive.py: {path} is a symbolic link, which a zip cannot hold")
            info = zipfile.ZipInfo(name + "/" if is_folder else name, date_time)
            info.create_system = 3  # Unix: the permissions below are read
            kind = stat.S_IFDIR if is_folder else stat.S_IFREG
            info.external_attr = (kind | mode_of(path, is_folder)) << 16
            if is_folder:
                info.external_attr |= 0x10  # the MS-DOS folder attribute
                archive.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as content:
                    archive.writestr(info, content.read(), compresslevel=9)


def set_deb_modes(package):
    with open(package, "r+b") as deb:
        if deb.read(8) != b"!<arch>\n":
            sys.exit(f"pack_archive.py: not an ar archive: {package}")
        while header := deb.read(60):
            # name 16, time 12, owner 6, group 6, mode 8, size 10, "`\n" 2
            if len(header) != 60 or header[58:] != b"`\n":
                sys.exit(f"pack_archive.py: a broken member header in {package}")
            deb.seek(-20, os.SEEK_CUR)
            deb.write(b"100644  ")
            size = int(header[48:58])
            deb.seek(12 + size + size % 2, os.SEEK_CUR)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--deb-modes":
        set_deb_modes(sys.argv[2])
        return
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    staging, top, output = sys.argv[1:]
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    if output.endswith(".tar.gz"):
        pack_tar_gz(staging, top, output, epoch)
    elif output.endswith(".zip"):
        pack_zip(staging, top, output, epoch)
    else:
        sys.exit(f"pack_archive.py: not a .tar.gz or .zip: {output}")


if __name__ == "__main__":
    main()
