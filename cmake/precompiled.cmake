# Precompiled headers: the heavy, stable headers (Qt, QCoro, the standard
# library) are compiled once for all libraries and once for all test programs
# (tests/CMakeLists.txt), not once per target. GCC takes a precompiled header
# only where the flags that shape code match, so position-independent
# libraries and executables each have their own, and every target that reuses
# one links the Qt modules it was made with (their definitions must match).
# GCC falls back to the headers where a precompiled one does not fit; clang
# (the fuzzing build) refuses to compile, so it goes without.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(pch_default ON)
else()
  set(pch_default OFF)
endif()
option(ZENDREL_PCH "Precompile the common headers" ${pch_default})

# Some pkg-config packages (PulseAudio's among them) ask for _REENTRANT, which
# glibc no longer needs; defined everywhere, it keeps their users on the header.
add_compile_definitions(_REENTRANT)

set(ZENDREL_PCH_HEADERS
  <algorithm> <cmath> <functional> <memory> <optional> <vector>
  <QByteArray> <QDateTime> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList>
  <QObject> <QPointer> <QString> <QStringList> <QTimer> <QUrl> <QVariant>
  <QApplication> <QHBoxLayout> <QImage> <QLabel> <QLineEdit> <QMouseEvent> <QPainter>
  <QPushButton> <QScrollArea> <QVBoxLayout> <QWidget>
  <QNetworkAccessManager> <QNetworkReply>
  <QCoroTask>)

# zendrel_pch_host(name [EXECUTABLE] HEADERS ... LIBS ...): an object library
# that only compiles the precompiled header for the targets that reuse it.
function(zendrel_pch_host name)
  cmake_parse_arguments(H "EXECUTABLE" "" "HEADERS;LIBS" ${ARGN})
  if(NOT ZENDREL_PCH)
    return()
  endif()
  set(source "${CMAKE_BINARY_DIR}/pch/${name}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Compiles only the precompiled header.\n")
  add_library(${name} OBJECT "${source}")
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  if(H_EXECUTABLE)
    # As CMake compiles executables' code.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE -fPIE)
  endif()
  target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
  target_link_libraries(${name} PRIVATE ${H_LIBS})
  target_precompile_headers(${name} PRIVATE ${H_HEADERS})
  set_target_properties(${name} PROPERTIES ZENDREL_PCH_LIBS "${H_LIBS}")
endfunction()

# zendrel_use_pch(host targets...): the targets reuse host's header.
function(zendrel_use_pch host)
  if(NOT ZENDREL_PCH)
    return()
  endif()
  get_target_property(libs ${host} ZENDREL_PCH_LIBS)
  foreach(target IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE ${libs})
    target_precompile_headers(${target} REUSE_FROM ${host})
    # The moc sources collected for the target are mostly empty (the tests
    # include their own), and loading the header costs an empty file two
    # seconds; moc's output includes what it needs.
    get_target_property(dir ${target} BINARY_DIR)
    set_source_files_properties("${dir}/${target}_autogen/mocs_compilation.cpp"
                                TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
endfunction()

zendrel_pch_host(zendrel_pch_lib HEADERS ${ZENDREL_PCH_HEADERS}
                 LIBS Qt6::Widgets Qt6::Network QCoro6::Core QCoro6::Network)
