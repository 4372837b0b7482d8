# Run by cpack on the staging tree, before it is packed. CPack makes the
# tree's directories with the umask of whoever builds (0700 under umask 077),
# but a package's directories must be 0755 whatever that was.
file(GLOB_RECURSE _sorvel_staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS _sorvel_staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
