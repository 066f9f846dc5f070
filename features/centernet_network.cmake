# Run as a script: writes MANIFEST_OUT, the manifest in SOURCE (the staged feature files) with
# every path made absolute
# and the feature centernet_tracking (fid 2) added with the CenterNet face network NETWORK (a
# kernel graph of the "network" program whose "bin" is "ssr://networks/centernet_face.bin",
# its blob beside it with the extension .bin).
file(READ ${SOURCE}/manifest.json text)
string(REPLACE "\"config\": \"" "\"config\": \"${SOURCE}/" text "${text}")
string(REPLACE "\"file\": \"" "\"file\": \"${SOURCE}/" text "${text}")
get_filename_component(dir ${NETWORK} DIRECTORY)
get_filename_component(stem ${NETWORK} NAME_WE)
set(feature "{\"name\": \"centernet_tracking\", \"fid\": 2, \"config\": \"${SOURCE}/centernet_tracking.json\"},")
set(blobs "{\"name\": \"networks/centernet_face.json\", \"file\": \"${NETWORK}\"}, {\"name\": \"networks/centernet_face.bin\", \"file\": \"${dir}/${stem}.bin\"}")
string(REPLACE "\"features\": [" "\"features\": [\n    ${feature}" text "${text}")
string(REGEX MATCH "\"blobs\": \\[[ \n]*\\]" empty_blobs "${text}")
if(empty_blobs)
  string(REPLACE "${empty_blobs}" "\"blobs\": [${blobs}]" text "${text}")
else()
  string(REPLACE "\"blobs\": [" "\"blobs\": [${blobs}," text "${text}")
endif()
file(WRITE ${MANIFEST_OUT} "${text}")
