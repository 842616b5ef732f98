# Debian's libopus, opusfile and libogg from their static archives, copied with every defined symbol
# suffixed _ZU and opusfile's and libogg's allocations sent to ZU_malloc and its kin. The copies are
# made at configure time for the target's toolchain.
find_library(FENVO_OPUS_ARCHIVE NAMES libopus.a REQUIRED)
find_library(FENVO_OPUSFILE_ARCHIVE NAMES libopusfile.a REQUIRED)
find_library(FENVO_OGG_ARCHIVE NAMES libogg.a REQUIRED)
find_path(FENVO_OPUS_INCLUDE_DIR opus_multistream.h PATH_SUFFIXES opus REQUIRED)
find_path(FENVO_OGG_INCLUDE_DIR ogg/ogg.h REQUIRED)
set(FENVO_OPUS_RENAMED_DIR ${CMAKE_BINARY_DIR}/zu_opus)
execute_process(
  COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/ZuRenameArchives.sh ${CMAKE_NM} ${CMAKE_OBJCOPY} ${FENVO_OPUS_RENAMED_DIR}
          ${FENVO_OPUS_ARCHIVE} ${FENVO_OPUSFILE_ARCHIVE} ${FENVO_OGG_ARCHIVE}
  RESULT_VARIABLE _zu_rename_rc)
if(NOT _zu_rename_rc EQUAL 0)
  message(FATAL_ERROR "renaming the Opus archives failed")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/ZuRenameArchives.sh
             ${FENVO_OPUS_ARCHIVE} ${FENVO_OPUSFILE_ARCHIVE} ${FENVO_OGG_ARCHIVE})
foreach(_lib opusfile opus ogg)
  add_library(zu_${_lib} STATIC IMPORTED GLOBAL)
  set_target_properties(zu_${_lib} PROPERTIES IMPORTED_LOCATION ${FENVO_OPUS_RENAMED_DIR}/lib${_lib}_ZU.a)
endforeach()
set_target_properties(zu_opusfile PROPERTIES INTERFACE_LINK_LIBRARIES "zu_opus;zu_ogg")
# The include directories that map the public names onto the renamed ones (ZuOpusLibs.h).
set(FENVO_OPUS_INCLUDES ${FENVO_OPUS_RENAMED_DIR} ${FENVO_OPUS_INCLUDE_DIR} ${FENVO_OGG_INCLUDE_DIR})
