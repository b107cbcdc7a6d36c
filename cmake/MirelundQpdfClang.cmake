# clang 14 with libstdc++ 12 in C++20 mode rejects qpdf's JSON.hh (a std::vector of the class being
# defined, whose constexpr destructor clang instantiates too early). The few sources that include qpdf
# are compiled as C++17 under clang; they use nothing newer. gcc builds everything as C++20.
function(mirelund_qpdf_sources_as_cxx17)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  foreach(src IN LISTS ARGN)
    if(src MATCHES "\\.cpp$")
      file(STRINGS ${src} includes_qpdf REGEX "#include [<\"]qpdf/")
      if(includes_qpdf)
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS -std=c++17 SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endif()
  endforeach()
endfunction()
