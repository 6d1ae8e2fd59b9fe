# Run by "cmake --install": writes the desktop entry with the full path of the
# installed program, which is known only now (--prefix may change it). The
# install rules set TALLORA_ENTRY_TEMPLATE, TALLORA_BINDIR and TALLORA_DATADIR.
set(TALLORA_EXECUTABLE "${CMAKE_INSTALL_PREFIX}/${TALLORA_BINDIR}/tallora")
set(_entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TALLORA_DATADIR}/applications/tallora.desktop")
file(READ "${TALLORA_ENTRY_TEMPLATE}" _text)
string(CONFIGURE "${_text}" _text @ONLY)
message(STATUS "Installing: ${_entry}")
file(WRITE "${_entry}" "${_text}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_entry}")
