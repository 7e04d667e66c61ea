# One place for the warning set every target of ours compiles with.
add_library(pavlor_warnings INTERFACE)
target_compile_options(pavlor_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # QCoro's awaiters trip this false positive in GCC 12.
  target_compile_options(pavlor_warnings INTERFACE -Wno-mismatched-new-delete)
endif()
