"""Finding and loading the project's shared libraries, and declaring their functions.

Each library is looked for, in this order:

1. the file named by its environment variable (``VELMOR_LIBRARY``, ``VELMOR_SPECTRAL_LIBRARY``,
   ``VELMOR_CENSUS_LIBRARY``; when set, it is the only candidate: a library asked for by name
   that fails to load is an error, not a reason to pick up a different one);
2. its soname next to the package (a copy installed into the package directory);
3. its soname in the libraries' directory of the prefix, when ``cmake --install`` installed the
   package there beside them (``_installed.py`` says where that is from the package);
4. its file in the checkout's release build, when the package runs from one;
5. its soname through the system's dynamic loader (ld.so.conf, LD_LIBRARY_PATH).

Loading happens on first use, so ``import velmor`` works without any library.

A function is declared either to let go of the GIL while it runs (the calls that take long: a
build, a census, an export, an iteration), so that other threads run Python meanwhile, or to
hold it (the calls that return in a microsecond or less). Letting go of the GIL costs nothing
alone, but taking it back waits for whichever thread holds it, tens of microseconds or more
when other threads run Python: longer than a short call itself.
"""

import ctypes
import os
import threading
from pathlib import Path

class LibraryNotFoundError(OSError):
    """No loadable library was found; the message lists every place that was tried."""


_PACKAGE_DIR = Path(__file__).resolve().parent
_CHECKOUT_BUILD = _PACKAGE_DIR.parent.parent / "build" / "release"


def _installed_directory():
    """The directory cmake --install put the libraries in beside this package, or None when
    the package was not installed that way."""
    try:
        from . import _installed
    except ImportError:
        return None
    return (_PACKAGE_DIR / _installed.LIBRARY_DIRECTORY).resolve()


def _candidates(env_var, soname, checkout):
    """(description, path or name) pairs in the order they are tried, and whether env_var named
    the only one."""
    requested = os.environ.get(env_var)
    if requested:
        return [(f"{env_var}={requested}", requested)], True
    installed = _installed_directory()
    return [
        ("next to the package", str(_PACKAGE_DIR / soname)),
        *([("installed beside the package", str(installed / soname))] if installed else []),
        ("the checkout's release build", str(checkout)),
        ("the system loader", soname),
    ], False


def _declare(cdll, released, held):
    """Declares every function on cdll: those of released (name: (restype, argtypes)) let go of
    the GIL while they run, those of held keep it. The names missing from the library, if any."""
    missing = [name for name in (*released, *held) if not hasattr(cdll, name)]
    if missing:
        return missing
    for name, (restype, argtypes) in released.items():
        function = getattr(cdll, name)
        function.restype = restype
        function.argtypes = argtypes
    for name, (restype, argtypes) in held.items():
        setattr(cdll, name, ctypes.PYFUNCTYPE(restype, *argtypes)((name, cdll)))
    return []


class Library:
    """One of the project's shared libraries, loaded with its functions declared on first use.

    ``released`` and ``held`` map each function's name to (restype, argtypes); ``needs`` are
    the libraries it links against, loaded first so that it binds to the same copies.
    """

    def __init__(self, name, soname, env_var, build_subdirectory, released, held, needs=()):
        self.name = name
        self.soname = soname
        self.env_var = env_var
        self.checkout = _CHECKOUT_BUILD / build_subdirectory / soname
        self.released = released
        self.held = held
        self.needs = needs
        # Re-entrant, and skipped once loaded: release callbacks load the library from the
        # garbage collector, which may run at any allocation, including one made while loading.
        self._lock = threading.RLock()
        self._loaded = None  # (CDLL, path) once loaded

    def _try(self, path):
        """The CDLL at path with its functions declared, or the reason it cannot be used."""
        if os.sep in path and not os.path.exists(path):
            return None, "no such file"
        try:
            cdll = ctypes.CDLL(path)
        except OSError as error:
            return None, str(error)
        missing = _declare(cdll, self.released, self.held)
        if missing:
            return None, f"not {self.name}: lacks {', '.join(missing)}"
        return cdll, None

    def _load_first(self):
        """(CDLL, path) of the first candidate that loads with its functions; otherwise
        LibraryNotFoundError, listing every candidate and why it failed."""
        candidates, explicit = _candidates(self.env_var, self.soname, self.checkout)
        failures = []
        for description, path in candidates:
            cdll, reason = self._try(path)
            if cdll is not None:
                return cdll, path
            failures.append(f"  {path} ({description}): {reason}")
        hint = (
            f"unset {self.env_var} or point it at a {self.name} shared library"
            if explicit
            else f"build the library (cmake --preset release && cmake --build --preset "
            f"release) or set {self.env_var} to the path of {self.soname}"
        )
        raise LibraryNotFoundError(
            f"cannot load {self.name}; tried:\n" + "\n".join(failures) + f"\n{hint}"
        )

    def load(self):
        """(CDLL, path): the loaded library and where it came from; loads it on the first call."""
        loaded = self._loaded
        if loaded is not None:
            return loaded
        with self._lock:
            if self._loaded is None:
                for library in self.needs:
                    library.load()
                self._loaded = self._load_first()
            return self._loaded

    def functions(self):
        """The loaded CDLL, every function declared."""
        return self.load()[0]

    def path(self):
        """The path (or loader name) of the library this process uses."""
        return self.load()[1]


def text(function, *arguments):
    """The text a library function writes for arguments, as the libraries write their texts:
    function(*arguments, buffer, size) writes at most size bytes, terminated, and returns the
    length of the whole text."""
    length = function(*arguments, None, 0)
    buffer = ctypes.create_string_buffer(length + 1)
    function(*arguments, buffer, length + 1)
    return buffer.value.decode()
