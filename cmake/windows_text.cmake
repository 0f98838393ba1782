# Writes one text file of the Windows zip with CR LF line ends, as Notepad
# and `type` expect them:
#
#   cmake -DINPUT=FILE -DOUTPUT=FILE [-DGROFF=groff] [-DMINGW_COPYRIGHT=FILE]
#         [-DLHASA_COPYING=FILE] -P windows_text.cmake
#
# A manual page (FILE.1) is rendered by groff as plain ASCII in its Windows
# form (the register "windows" set to 1), without overstrikes. In a FILE.in,
# @MINGW_COPYRIGHT@ and @LHASA_COPYING@ stand for the texts of those files.
if(INPUT MATCHES "\\.1$")
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rwindows=1 ${INPUT}
    OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff could not render ${INPUT}")
  endif()
elseif(INPUT MATCHES "\\.in$")
  file(READ ${MINGW_COPYRIGHT} MINGW_COPYRIGHT)
  file(READ ${LHASA_COPYING} LHASA_COPYING)
  configure_file(${INPUT} ${OUTPUT}.lf @ONLY)
  file(READ ${OUTPUT}.lf text)
  file(REMOVE ${OUTPUT}.lf)
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
