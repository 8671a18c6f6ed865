# Makes the installer from a staged tree (cmake -P); the windows_package target runs it, and the
# installer test to make an earlier version of its own:
#   -DSTAGE=<staged Corvane folder> -DVERSION=<major.minor.patch> -DOUTFILE=<setup.exe>
#   -DWORK=<folder for the file lists> -DMAKENSIS=<makensis> -DICON=<.ico> -DURL_INFO_ABOUT=<address>
#   [-DCOMPRESSOR=zlib]  a faster compressor than the script's own (for the test)
foreach(required STAGE VERSION OUTFILE WORK MAKENSIS ICON URL_INFO_ABOUT)
  if(NOT ${required})
    message(FATAL_ERROR "make-installer.cmake: ${required} is not set")
  endif()
endforeach()
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "make-installer.cmake: VERSION ${VERSION} is not major.minor.patch")
endif()
set(INSTALL_LIST ${WORK}/install-files.nsh)
set(UNINSTALL_LIST ${WORK}/uninstall-files.nsh)
set(CHECK_LIST ${WORK}/check-files.nsh)
file(MAKE_DIRECTORY ${WORK})
set(compressor "")
if(COMPRESSOR)
  set(compressor "-DCOMPRESSOR=${COMPRESSOR}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/nsis-file-lists.cmake)
execute_process(
  COMMAND ${MAKENSIS} -V2 -NOCD -WX -INPUTCHARSET UTF8 ${compressor}
          -DVERSION=${VERSION} -DVERSION_QUAD=${VERSION}.0
          -DOUTFILE=${OUTFILE} -DICON=${ICON} -DURL_INFO_ABOUT=${URL_INFO_ABOUT}
          -DINSTALL_FILES=${INSTALL_LIST} -DUNINSTALL_FILES=${UNINSTALL_LIST} -DCHECK_FILES=${CHECK_LIST}
          ${CMAKE_CURRENT_LIST_DIR}/corvane.nsi
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "makensis failed (${result})")
endif()
