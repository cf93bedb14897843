# Checks the include rules of the tree under SOURCE_DIR and fails, naming the
# file, its line and the rule, on the first break of any:
# - the module's folders include one way only: each may include its own
#   headers and those of the folders below it (LAYERS, lowest first);
# - the module includes only its own folders, host/ and platform/;
# - the emulated host includes only emulator/, host/ and platform/ (and the
#   generated screen image and bundled defaults); its publisher (emulator/mqtt/)
#   also vantor-log's entry parser, kinds and JSON;
# - SSH and the console socket take nothing of telnet/: what every line
#   shares is in link/;
# - the terminal front end knows nothing of the emulated host: it includes
#   only itself, the code page, the key codes, the console's size, host/'s
#   shared values and platform/;
# - the client of `bbs-host attach` includes only itself, the console
#   protocol, the terminal front end, the console's size and platform/;
# - host/ includes only host/, platform/ only platform/;
# - no include climbs out of its folder with "..".
# Run as: cmake -DSOURCE_DIR=<tree> -P include_rules.cmake
cmake_minimum_required(VERSION 3.25)

set(LAYERS common logs window intercept lifecycle)
set(failures "")

# The tree's own folders, by the names an include may start with: the top
# level's and the module's layers. An include in angle brackets that starts
# with one of them reaches into the tree as surely as a quoted one.
file(GLOB top_entries LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(own_folders ${LAYERS})
foreach(entry IN LISTS top_entries)
  if(IS_DIRECTORY ${SOURCE_DIR}/${entry})
    list(APPEND own_folders ${entry})
  endif()
endforeach()

# The includes of `file` that reach into the tree (every quoted one, and
# those in angle brackets that start with one of its folders), as
# "line-number:path" entries.
function(own_includes file out)
  file(STRINGS ${file} lines)
  set(found "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      list(APPEND found "${number}:${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<(([^/>]+)/[^>]*)>")
      set(path ${CMAKE_MATCH_1})
      if(CMAKE_MATCH_2 IN_LIST own_folders OR CMAKE_MATCH_2 STREQUAL "..")
        list(APPEND found "${number}:${path}")
      endif()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Adds a failure for `file` at `number` when `path` matches none of `allowed`
# (regular expressions).
function(check_include file number path allowed rule)
  if(path MATCHES "\\.\\.")
    set(rule "no include climbs out of its folder")
  else()
    foreach(pattern IN LISTS allowed)
      if(path MATCHES "${pattern}")
        return()
      endif()
    endforeach()
  endif()
  file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
  list(APPEND failures "${shown}:${number}: \"${path}\": ${rule}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Adds a failure for every include in `folder` that matches `refused` (a
# regular expression).
function(check_folder_refuses folder refused rule)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    own_includes(${file} includes)
    foreach(entry IN LISTS includes)
      string(REGEX MATCH "^([0-9]+):(.*)$" _ "${entry}")
      set(number ${CMAKE_MATCH_1})
      set(path "${CMAKE_MATCH_2}")
      if(path MATCHES "${refused}")
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
        list(APPEND failures "${shown}:${number}: \"${path}\": ${rule}")
      endif()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

function(check_folder folder allowed rule)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp
       ${SOURCE_DIR}/${folder}/*.inc)
  foreach(file IN LISTS files)
    own_includes(${file} includes)
    foreach(entry IN LISTS includes)
      string(REGEX MATCH "^([0-9]+):(.*)$" _ "${entry}")
      check_include(${file} ${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" "${allowed}" "${rule}")
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Each layer of the module: itself, the layers below it and host/.
set(below "^host/;^platform/")
foreach(layer IN LISTS LAYERS)
  list(APPEND below "^${layer}/")
  check_folder(module/${layer} "${below}"
               "module/${layer}/ includes only ${layer}/, the module's folders below it, host/ and platform/")
endforeach()
check_folder(emulator
             "^host/;^platform/;^emulator/;^qd_vn_bin\\.inc$;^bundled_[A-Z_.]+\\.inc$;^tools/log/(entry|entry_json|marker_witness)\\.h$"
             "the emulated host includes only emulator/, host/ and platform/ (its publisher also vantor-log's entry parser)")
# Only the publisher reads log entries, with vantor-log's own parser.
file(GLOB emulator_folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/emulator ${SOURCE_DIR}/emulator/*)
foreach(folder IN LISTS emulator_folders)
  if(IS_DIRECTORY ${SOURCE_DIR}/emulator/${folder} AND NOT folder STREQUAL "mqtt")
    check_folder_refuses(emulator/${folder} "^tools/"
                         "emulator/${folder}/ takes nothing of tools/ (only the publisher, emulator/mqtt/, takes vantor-log's entry parser)")
  endif()
endforeach()
foreach(folder ssh console_socket)
  check_folder_refuses(emulator/${folder} "^emulator/telnet/"
                       "emulator/${folder}/ takes nothing of telnet/ (what lines share is in link/)")
endforeach()
check_folder(emulator/terminal
             "^emulator/terminal/;^emulator/charset/cp437\\.h$;^emulator/keys\\.h$;^emulator/console_size\\.h$;^host/;^platform/"
             "the terminal front end includes only itself, the code page, the key codes, the console's size, host/ and platform/")
check_folder(emulator/attach
             "^emulator/attach/;^emulator/console_socket/protocol\\.h$;^emulator/terminal/terminal\\.h$;^emulator/console_size\\.h$;^platform/"
             "the attach client includes only itself, the console protocol, the terminal front end, the console's size and platform/")
check_folder(host "^host/" "host/ includes only host/")
check_folder(platform "^platform/" "platform/ includes only platform/")

# A module folder that is not a known layer has no place in the order.
file(GLOB entries LIST_DIRECTORIES true ${SOURCE_DIR}/module/*)
foreach(entry IN LISTS entries)
  get_filename_component(name ${entry} NAME)
  if(IS_DIRECTORY ${entry} AND NOT name IN_LIST LAYERS)
    list(APPEND failures "module/${name}/: not in the layer order (cmake/include_rules.cmake)")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " shown)
  message(FATAL_ERROR "Include rules broken:\n  ${shown}")
endif()
