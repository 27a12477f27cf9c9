# Versions of the tools the tree's checks depend on, read by scripts/setup (which installs
# them) and scripts/test (which runs them). Another clang-format release lays some code out
# differently, so the check and the package it comes from must name the same one.
clang_format_version=14
