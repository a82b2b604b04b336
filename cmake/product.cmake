# The product's identity, shared by the Linux program and the Windows host:
# the version information and the folder names the preferences store uses.
set(QUILLANE_COMPANY_NAME "Quillane" CACHE STRING "Company name of the version information")
set(QUILLANE_PRODUCT_NAME "Quillane" CACHE STRING "Product name of the version information")
set(QUILLANE_VERSION "1.1.13" CACHE STRING "Product and file version")
set(QUILLANE_BUILD_NUMBER "13" CACHE STRING "Build number")
foreach(setting QUILLANE_COMPANY_NAME QUILLANE_PRODUCT_NAME)
  if("${${setting}}" STREQUAL "" OR "${${setting}}" MATCHES "[\"\\\\/\n]")
    message(FATAL_ERROR "${setting} must be a non-empty name without quotes, slashes, backslashes or line breaks")
  endif()
endforeach()
