# cmake -DCLIENT_DIR=<client> -P CheckClientLayout.cmake
# The client's services never reach for a window: no source of a service folder includes ui/
# or a Qt Widgets header. (Their targets do not link Qt Widgets either; this also catches the
# headers that would compile without it.) The windows never read JSON: the services hand them
# typed records, so no source of ui/ includes the JSON library. Nor do the windows reach the
# network or start programs: the services fetch and launch (the update check, the downloaders),
# so no source of ui/ uses QtNetwork or starts a process; only the desktop's handlers open a
# folder in the file manager (ui/widgets/desktop_folder_*.cpp).

# Sets out to the sources (tests left aside) with an include line matching the pattern.
function(find_includes out pattern)
  set(found)
  foreach(source ${ARGN})
    if(source MATCHES "/tests/")
      continue()
    endif()
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${pattern})")
    if(lines)
      list(APPEND found "${source}: ${lines}")
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(service_dirs base crashreport credentials webapi account downloads notices transfers uploads bridge
    updates activity autostart)
set(service_sources ${CLIENT_DIR}/app/clientservices.h ${CLIENT_DIR}/app/clientservices.cpp
    ${CLIENT_DIR}/app/headlessrun.h ${CLIENT_DIR}/app/headlessrun.cpp)
foreach(dir ${service_dirs})
  file(GLOB_RECURSE sources ${CLIENT_DIR}/${dir}/*.cpp ${CLIENT_DIR}/${dir}/*.h)
  list(APPEND service_sources ${sources})
endforeach()
find_includes(bad "ui/|QtWidgets|QWidget|QApplication|QMessageBox|QDialog" ${service_sources})
if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "service sources that include window code:\n${text}")
endif()

file(GLOB_RECURSE window_sources ${CLIENT_DIR}/ui/*.cpp ${CLIENT_DIR}/ui/*.h)
find_includes(bad "nlohmann/" ${window_sources})
if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "window sources that read JSON:\n${text}")
endif()

# The network and process starts: Qt's network classes by include, and the names that start a
# program (Qt's, the C library's and Windows'). The desktop's folder handlers are the exception.
set(starting_sources ${window_sources})
list(FILTER starting_sources EXCLUDE REGEX "/ui/widgets/desktop_folder_[a-z]+\\.cpp$")
find_includes(bad "QtNetwork|QNetwork|QTcp|QUdp|QSsl|QHostAddress|QLocalSocket|QLocalServer|QProcess|updates/processlauncher|updates/sitefetcher"
              ${starting_sources})
set(starting "QProcess|QNetworkAccessManager|startDetached|CreateProcess|ShellExecute|posix_spawn|popen[ \t]*\\(|std::system|::exec[lv]")
foreach(source ${starting_sources})
  if(source MATCHES "/tests/")
    continue()
  endif()
  file(STRINGS ${source} lines REGEX "${starting}")
  if(lines)
    list(APPEND bad "${source}: ${lines}")
  endif()
endforeach()
if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "window sources that reach the network or start a program:\n${text}")
endif()
