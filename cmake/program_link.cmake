# velk_link_as_program(<target>): links an executable as the tool is linked. How the tool
# is linked is most of what a short run costs beyond the kernel's (bench/startup):
# - libstdc++ linked in: loading and relocating the shared one is about a millisecond.
# - libc stays shared: libcurl is loaded with dlopen, and so are the user database's NSS
#   modules behind getpwuid_r; both would bring a second libc into a static executable.
#   (Static, the first exception also sorts every unwind entry of the binary: +3.7 ms.)
# - Sections nothing reaches are dropped and relative relocations packed (glibc 2.36):
#   fewer pages to map and touch, about 10 page faults fewer per run.
# - A shared library is needed only for what the program imports from it (--as-needed):
#   g++ adds libm to every C++ link, and loading it costs about 80 us a run. The linker
#   decides that before it drops sections, and libstdc++'s floating-point conversions
#   (behind std::from_chars and std::to_chars of a double) name fegetround and fesetround
#   in code only long double reaches, which is dropped; renamed by --wrap, those names
#   no longer make libm needed, and code that is kept and calls them fails to link
#   (undefined __wrap_fesetround) rather than reaching a missing function.
# - Symbols stay bound lazily: a run calls few of them, and -z now binds them all (slower).
# Sanitizer runtimes want the shared libstdc++: there the default link stays.
include(CheckLinkerFlag)
check_linker_flag(CXX -Wl,-z,pack-relative-relocs VELK_LINKER_PACKS_RELOCS)

function(velk_link_as_program target)
  if(VELK_SANITIZE)
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
    -Wl,-O1,--gc-sections,--as-needed,--wrap=fegetround,--wrap=fesetround)
  if(VELK_LINKER_PACKS_RELOCS)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
endfunction()
