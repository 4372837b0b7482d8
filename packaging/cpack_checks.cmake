# Read by cpack before it builds the Debian package. Without `file` CPack
# stops half-way, and without dpkg-shlibdeps it builds a package with no
# Depends field at all: fail at once instead, naming what to install.
foreach(pair "file;file" "dpkg-shlibdeps;dpkg-dev")
  list(GET pair 0 tool)
  list(GET pair 1 package)
  find_program(_sorvel_tool_${tool} ${tool})
  if(NOT _sorvel_tool_${tool})
    message(FATAL_ERROR "The Debian package needs ${tool}: apt-get install ${package}")
  endif()
endforeach()
