# Flags every target of ours gets, through the interface target pelko_flags.
add_library(pelko_flags INTERFACE)
target_compile_options(pelko_flags INTERFACE
  -Wall -Wextra -Wpedantic
  # Bit-exact output: no contraction into fused multiply-add, no fast math.
  -ffp-contract=off
  -fno-fast-math)
if(PELKO_WERROR)
  target_compile_options(pelko_flags INTERFACE -Werror)
endif()

# Nothing is exported unless marked; the module's two entry points are.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

if(PELKO_SANITIZE)
  string(REPLACE "," ";" _san_list "${PELKO_SANITIZE}")
  foreach(_san IN LISTS _san_list)
    if(NOT _san MATCHES "^(address|undefined|thread)$")
      message(FATAL_ERROR "PELKO_SANITIZE: unknown sanitizer '${_san}'")
    endif()
  endforeach()
  set(_san_flags -fsanitize=${PELKO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_san_flags})
  add_link_options(${_san_flags})
endif()

# Function-local statics must not become process-wide unique symbols: two
# copies of the module loaded side by side keep separate state.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fno-gnu-unique PELKO_HAS_NO_GNU_UNIQUE)
if(PELKO_HAS_NO_GNU_UNIQUE)
  target_compile_options(pelko_flags INTERFACE -fno-gnu-unique)
endif()

# The AVX2 and AVX-512 copies of the passes (plugin/engine/simd.h) spill
# 32- and 64-byte vectors to the stack; GCC for Windows cannot align its stack
# frames to that and would use aligned moves on unaligned slots. The assembler
# turns every aligned vector move into an unaligned one, which costs nothing on
# aligned data.
if(MINGW)
  check_cxx_compiler_flag(-Wa,-muse-unaligned-vector-move PELKO_HAS_UNALIGNED_VECTOR_MOVE)
  if(PELKO_HAS_UNALIGNED_VECTOR_MOVE)
    target_compile_options(pelko_flags INTERFACE -Wa,-muse-unaligned-vector-move)
  else()
    message(FATAL_ERROR "the assembler lacks -muse-unaligned-vector-move (binutils 2.38 or later is needed)")
  endif()
endif()

# The tube reads the phosphor and glow grids at positions that differ from
# pixel to pixel. GCC's generic tuning never turns such reads into the vector
# gather instructions of AVX2 and AVX-512, so the loops around them would run
# one value at a time; this lets it. Gathers only load, so the bits stay the same.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  check_cxx_compiler_flag(-mtune-ctrl=use_gather PELKO_HAS_TUNE_GATHER)
endif()
