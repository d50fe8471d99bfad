"""SpectralValue: a value computed from a component's spectrum, with its error bound."""

__all__ = ["SpectralValue", "DEGREE"]

# Every component is 3-regular counting a self-loop once per fixing move: each row of its
# adjacency matrix sums to 3, so 3 is its top eigenvalue, with the constant vector, and (the
# component being connected) a simple one.
DEGREE = 3


class SpectralValue(float):
    """A float computed from a spectrum, with an error bound.

    ``bound`` bounds the distance from the value to an exact eigenvalue of the matrix (for a
    spectral gap, from 3 minus one); ``method`` is "dense" or "sparse"; ``nodes`` is the
    component's size.
    """

    def __new__(cls, value, bound, method, nodes):
        self = super().__new__(cls, value)
        self.bound = float(bound)
        self.method = method
        self.nodes = int(nodes)
        return self

    def _derived(self, value):
        return SpectralValue(value, self.bound, self.method, self.nodes)

    def __repr__(self):
        return (
            f"SpectralValue({float(self)!r}, bound={self.bound:.3g}, method={self.method!r}, "
            f"nodes={self.nodes})"
        )

    def __reduce__(self):
        return SpectralValue, (float(self), self.bound, self.method, self.nodes)
