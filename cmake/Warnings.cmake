# One place for the warning set every target of ours compiles with.
add_library(pavlor_warnings INTERFACE)
target_compile_options(pavlor_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
