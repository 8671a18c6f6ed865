"""A fake USB virtual serial port that the real libserialport finds.

Everything happens in a private mount namespace of the calling process, so the
host never sees any of it and the namespace vanishes with the process:

- /dev is replaced by a tmpfs that mirrors the real one (device nodes recreated,
  sub-mounts such as /dev/pts bound back), so that a node /dev/<name> can be
  created and bound without touching the host's /dev.
- /sys/class/tty is replaced by a tmpfs holding a small sysfs-like tree:

    .devices/pci0000:00/0000:00:14.0/usb1/1-2/      busnum devnum idVendor idProduct
                                                     product serial manufacturer
    .devices/.../usb1/1-2/1-2:1.0/tty/<name>/device -> ../../../1-2:1.0
    <name> -> .devices/.../usb1/1-2/1-2:1.0/tty/<name>

  libserialport enumerates /sys/class/tty, takes a link target containing "usb"
  for a USB port and reads the USB attributes from <name>/device/../ upwards.
- plugging binds a pty slave over /dev/<name> and then creates the class link;
  unplugging removes the link, has the owner of the pty master close it (which
  hangs the port up for the application) and detaches the node.

Only root can do this, in a kernel and container that allow mount namespaces.
"""
import ctypes
import os
import shutil
import stat
import tempfile
import threading

CLONE_NEWNS = 0x00020000
MS_NOSUID = 0x2
MS_BIND = 0x1000
MS_REC = 0x4000
MS_PRIVATE = 0x40000
MNT_DETACH = 0x2

_libc = ctypes.CDLL(None, use_errno=True)
_libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p]
_libc.umount2.argtypes = [ctypes.c_char_p, ctypes.c_int]
_libc.unshare.argtypes = [ctypes.c_int]


class EnvironmentUnavailable(Exception):
    """This machine or user cannot build the fake environment."""


def _raise_errno(what):
    err = ctypes.get_errno()
    raise OSError(err, f"{what}: {os.strerror(err)}")


def _b(text):
    return None if text is None else os.fsencode(text)


def mount(source, target, fstype=None, flags=0, data=None):
    if _libc.mount(_b(source), _b(target), _b(fstype), flags, _b(data)) != 0:
        _raise_errno(f"mount {source} on {target}")


def umount(target, flags=MNT_DETACH):
    if _libc.umount2(_b(target), flags) != 0:
        _raise_errno(f"umount {target}")


_namespace_entered = False


def enter_private_namespace():
    """Moves this process into a mount namespace of its own, with every mount
    private, and gives it a private /dev. Call before any thread is started.
    Idempotent. Raises EnvironmentUnavailable where that is impossible."""
    global _namespace_entered
    if _namespace_entered:
        return
    if os.geteuid() != 0:
        raise EnvironmentUnavailable("the fake USB port needs root (mount namespaces, mounts over /sys and /dev)")
    if threading.active_count() > 1:
        raise RuntimeError("enter_private_namespace must run before any thread is started")
    if _libc.unshare(CLONE_NEWNS) != 0:
        err = ctypes.get_errno()
        raise EnvironmentUnavailable(f"cannot create a mount namespace: {os.strerror(err)}")
    try:
        mount(None, "/", None, MS_REC | MS_PRIVATE)
    except OSError as exc:
        raise EnvironmentUnavailable(f"cannot make the mounts private: {exc}") from exc
    _privatise_dev()
    _namespace_entered = True


def _privatise_dev(dev="/dev"):
    stage = tempfile.mkdtemp(prefix="corvane-e2e-dev-")
    mount(dev, stage, None, MS_BIND | MS_REC)
    mount("tmpfs", dev, "tmpfs", MS_NOSUID, "mode=755")
    for entry in os.scandir(stage):
        src, dst = entry.path, os.path.join(dev, entry.name)
        st = os.lstat(src)
        if stat.S_ISLNK(st.st_mode):
            os.symlink(os.readlink(src), dst)
            continue
        if stat.S_ISDIR(st.st_mode):
            os.mkdir(dst)
            mount(src, dst, None, MS_BIND | MS_REC)
        elif stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode):
            os.mknod(dst, st.st_mode, st.st_rdev)
        else:  # sockets such as /dev/log, fifos, plain files
            open(dst, "w").close()
            mount(src, dst, None, MS_BIND)
        os.chown(dst, st.st_uid, st.st_gid)
        os.chmod(dst, stat.S_IMODE(st.st_mode))
    umount(stage)
    os.rmdir(stage)


class FakeUsbPort:
    """One USB CDC-ACM port, as libserialport sees it under /sys/class/tty."""

    USB_DEVICE = "pci0000:00/0000:00:14.0/usb1/1-2"
    INTERFACE = "1-2:1.0"

    def __init__(self, name="ttyACM7", vid="0a12", pid="4007", serial="QTX748-0001",
                 product="Brisco Bluetooth Audio", manufacturer="Brisco", busnum=1, devnum=7,
                 class_root="/sys/class/tty", dev_root="/dev"):
        if not _namespace_entered:
            raise RuntimeError("enter_private_namespace() first")
        self.name = name
        self.attributes = {"busnum": str(busnum), "devnum": str(devnum), "idVendor": vid, "idProduct": pid,
                           "product": product, "serial": serial, "manufacturer": manufacturer}
        self.class_root = class_root
        self.node = os.path.join(dev_root, name)
        self.class_link = os.path.join(class_root, name)
        self.device_dir = os.path.join(class_root, ".devices", self.USB_DEVICE)
        self.tty_rel = os.path.join(".devices", self.USB_DEVICE, self.INTERFACE, "tty", name)
        self.slave = None
        if not os.path.ismount(class_root):
            mount("tmpfs", class_root, "tmpfs", MS_NOSUID, "mode=755")

    @property
    def plugged(self):
        return self.slave is not None

    def plug(self, slave_path):
        """Makes the port appear, backed by the pty slave `slave_path`."""
        if self.plugged:
            raise RuntimeError(f"{self.name} is already plugged")
        tty_dir = os.path.join(self.class_root, self.tty_rel)
        os.makedirs(tty_dir, exist_ok=True)
        for attr, value in self.attributes.items():
            with open(os.path.join(self.device_dir, attr), "w") as f:
                f.write(value + "\n")
        device_link = os.path.join(tty_dir, "device")
        if not os.path.islink(device_link):
            os.symlink(os.path.join("..", "..", "..", self.INTERFACE), device_link)
        if not os.path.exists(self.node):
            open(self.node, "w").close()
        mount(slave_path, self.node, None, MS_BIND)
        os.symlink(self.tty_rel, self.class_link)
        self.slave = slave_path

    def unplug(self, hang_up=None):
        """Makes the port disappear: no longer listed, node detached.

        `hang_up`, when given, is called once the port is no longer listed and
        before the node goes: it should close the pty master. In this order a
        host that notices the hang-up and lists the ports again never finds the
        dead port listed."""
        if not self.plugged:
            return
        os.unlink(self.class_link)
        if hang_up:
            hang_up()
        umount(self.node)
        self.slave = None

    def remove(self):
        """Unplugs and removes the device tree and the class tmpfs."""
        self.unplug()
        shutil.rmtree(os.path.join(self.class_root, ".devices"), ignore_errors=True)
        if os.path.exists(self.node) and not os.path.ismount(self.node):
            os.unlink(self.node)
