# epoch.cmake -- qm_source_date_epoch(VAR SOURCE_DIR): the time stamp of
# what the build makes from one commit, in seconds since 1970, into VAR:
# SOURCE_DATE_EPOCH, else the last commit's time, else a fixed one
# (2000-01-01) for a tree outside git. A SOURCE_DATE_EPOCH that is not a
# whole number of seconds is said and ignored.
function(qm_source_date_epoch var source_dir)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch STREQUAL "" AND NOT epoch MATCHES "^[0-9]+$")
    message(WARNING "SOURCE_DATE_EPOCH=${epoch} is not a whole number of seconds: ignored")
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND git -C ${source_dir} log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT epoch MATCHES "^[0-9]+$")
      set(epoch 946684800)
    endif()
  endif()
  set(${var} ${epoch} PARENT_SCOPE)
endfunction()
