# Run as a script: copies the feature files of SOURCE into STAGE (same layout) and writes the
# manifest there. Without the converted networks (NETWORKS false) the manifest's lines naming a
# file under networks/ are left out, so the database is built without them.
file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/*.json ${SOURCE}/resources/*)
foreach(f IN LISTS files)
  if(NOT f STREQUAL "manifest.json")
    configure_file(${SOURCE}/${f} ${STAGE}/${f} COPYONLY)
  endif()
endforeach()
file(READ ${SOURCE}/manifest.json text)
if(NOT NETWORKS)
  string(REGEX REPLACE "[^\n]*\"file\": \"networks/[^\n]*\n" "" text "${text}")
endif()
file(WRITE ${STAGE}/manifest.json "${text}")
