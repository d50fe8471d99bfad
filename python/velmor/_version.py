# The package version follows the C library's (VELMOR_VERSION_* in include/velmor/velmor.h);
# a test keeps the two in step. pyproject.toml reads this line.
__version__ = "1.0.0"
