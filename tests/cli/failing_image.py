#!/usr/bin/env python3
"""A file whose reads fail in one range, as a failing medium's do: a FUSE file system
(fusepy, Debian's python3-fusepy) holding one file, disk.img, with the bytes of IMAGE,
that answers EIO to every read touching [START, END). Writes pass through. A loop device
over it is a block device that fails reads there, where this kernel has no
device-mapper to put an error target under part of an image.

Usage: failing_image.py IMAGE MOUNTPOINT START END
Runs in the foreground until MOUNTPOINT is unmounted.
"""
import errno
import importlib.util
import os
import stat
import sys

try:
    import fusepy
except ImportError:
    # Debian's package lies in the system interpreter's folder; it is plain Python.
    spec = importlib.util.spec_from_file_location("fusepy", "/usr/lib/python3/dist-packages/fusepy.py")
    fusepy = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(fusepy)

NAME = "/disk.img"


class FailingImage(fusepy.Operations):
    def __init__(self, image, start, end):
        self.image = os.open(image, os.O_RDWR)
        self.start, self.end = start, end

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        if path != NAME:
            raise fusepy.FuseOSError(errno.ENOENT)
        return {"st_mode": stat.S_IFREG | 0o644, "st_nlink": 1,
                "st_size": os.fstat(self.image).st_size}

    def readdir(self, path, fh):
        return [".", "..", NAME[1:]]

    def open(self, path, flags):
        if path != NAME:
            raise fusepy.FuseOSError(errno.ENOENT)
        return 0

    def read(self, path, size, offset, fh):
        if offset < self.end and offset + size > self.start:
            raise fusepy.FuseOSError(errno.EIO)
        return os.pread(self.image, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(self.image, data, offset)

    def truncate(self, path, length, fh=None):
        os.ftruncate(self.image, length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(self.image)
        return 0

    def release(self, path, fh):
        return 0


if __name__ == "__main__":
    image, mountpoint, start, end = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    # Every read reaches this process: no cache in between that could answer it.
    fusepy.FUSE(FailingImage(image, start, end), mountpoint, foreground=True, direct_io=True,
                nothreads=False)
