"""numpy over the libraries' memory: record dtypes derived from the ctypes structures, read-only
zero-copy arrays, and the holder that releases a C record once nothing refers to it."""

import ctypes
import weakref

import numpy as np

__all__ = ["Owner", "address_of", "dtype_of", "view"]


def _field_format(ctype):
    """The numpy format of one ctypes field: arrays as subarrays, pointers as addresses."""
    if issubclass(ctype, ctypes.Array):
        return (_field_format(ctype._type_), (ctype._length_,))
    if issubclass(ctype, (ctypes._Pointer, ctypes.c_void_p)):
        return np.dtype(np.uintp)
    return np.dtype(ctype)


def dtype_of(structure):
    """The numpy dtype of an array of a ctypes structure: each field at its offset, the same
    itemsize. A pointer field reads as its address."""
    names = [field[0] for field in structure._fields_]
    return np.dtype({
        "names": names,
        "formats": [_field_format(field[1]) for field in structure._fields_],
        "offsets": [getattr(structure, name).offset for name in names],
        "itemsize": ctypes.sizeof(structure),
    })


def address_of(pointer):
    """The address a ctypes pointer holds, as an int (None for a null pointer)."""
    return ctypes.cast(pointer, ctypes.c_void_p).value


class Owner:
    """Owns one C record (a velmor_graph, a velmor_csr, a velmor_census) and releases it
    exactly once, through release, when nothing refers to it any more.

    Python objects over the record and every array view hold a reference to its owner, so the
    record outlives all of them. The release does not run at interpreter exit (atexit=False):
    objects still alive then may be used by later exit code, and the process's memory goes back
    anyway.
    """

    __slots__ = ("pointer", "address", "__weakref__")

    def __init__(self, pointer, release):
        self.pointer = pointer
        self.address = address_of(pointer)
        weakref.finalize(self, release, pointer).atexit = False


class _ArrayView:
    """A read-only array interface over memory owned by ``owner``.

    numpy keeps the exporting object as the array's base, so every array (and every view of
    it) made from an _ArrayView keeps ``owner``, and with it the C record, alive.
    """

    __slots__ = ("owner", "__array_interface__")

    def __init__(self, owner, address, count, dtype):
        self.owner = owner
        self.__array_interface__ = {
            "version": 3,
            "shape": (count,),
            "typestr": dtype.str,
            "descr": _descr(dtype),
            "data": (address, True),  # True: read-only
            "strides": None,
        }


_descriptions = {}


def _descr(dtype):
    # numpy builds a structured dtype's description field by field, which costs more than the
    # rest of a view; the few dtypes of the records are described once.
    found = _descriptions.get(dtype)
    if found is None:
        found = _descriptions.setdefault(dtype, dtype.descr)
    return found


def view(owner, address, count, dtype):
    """A read-only numpy array of count dtype items at address, which keeps owner alive."""
    array = np.asarray(_ArrayView(owner, address, count, dtype))
    assert array.dtype == dtype and not array.flags.writeable
    return array
