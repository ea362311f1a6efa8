# The CTest labels of the GoogleTest cases, by kind (docs/architecture.md,
# "Test programs"):
#   unit     in process, no web engine, no child process: `ctest -L unit`
#   web      makes a web view (the web engine needs a display: xvfb-run)
#   process  starts child processes (the host programs, ol-backend, the zip
#            program) or builds against the installed package
# CTest reads this file after every program's discovered cases
# (TEST_INCLUDE_FILES, after those of gtest_discover_tests): a program's cases
# take its label, and a case whose name matches one of its patterns that
# pattern's label. The tests added by name carry theirs in CMakeLists.txt, and
# TestLabelsTest.EveryTestHasAKind fails on a test with none.

# ol_test_labels(<program> <label> [<label> <pattern>]...)
function(ol_test_labels program default)
  foreach(test IN LISTS ${program}_TESTS)
    set(label ${default})
    set(rules ${ARGN})
    while(rules)
      list(POP_FRONT rules other pattern)
      if(test MATCHES "${pattern}")
        set(label ${other})
        break()
      endif()
    endwhile()
    if(label STREQUAL "unit")
      # Without a display a unit case cannot start the web engine: one that
      # does fails, and so shows that it is labelled wrong.
      set_tests_properties("${test}" PROPERTIES LABELS unit
        ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:")
    else()
      set_tests_properties("${test}" PROPERTIES LABELS ${label})
    endif()
  endforeach()
endfunction()

ol_test_labels(test_campaign unit)
ol_test_labels(test_core unit)
ol_test_labels(test_delivery unit
  process "^(BackendProgramTest|Backlogs/DeliveryAcrossLaunchesTest|KillDuringDrainTest|ScriptedDayTest)\\."
  process "^SendLoopTest\\.RelaunchDeliversTheQueuedLogs$")
ol_test_labels(test_devmode unit)
ol_test_labels(test_engine unit)
ol_test_labels(test_extras unit
  process "^BadgeTest\\.SharedWithAnExtensionThroughTheAppGroup$"
  web "^ValidatorTest\\.ButtonsRunTheirTestsAndRecordThem$")
ol_test_labels(test_inapp unit
  web "^(BannerTest|BridgeTest|EmbeddedViewTest|HostWebViewTest|InAppManagerTest|PopupTest)\\."
  web "^(Cases/FolderAfterDisplayTest|Cases/PopupLookTest|Cases/RichFailureTest|Cases/UnshownDisplayTest)\\."
  web "^(Examples/CampaignFormatDocTest|Sizes/EmbeddedSizeTest|Table/BannerPositionTest|Ways/BannerCloseTest)\\."
  web "^InAppUtilsTest\\.RegisteredWebViewsReloadOnTurnsUntilRemoved$"
  process "^TemplatePackageTest\\.IntakePrefetchesTriggeredAndEmbeddedTemplatesWithoutShowingThem$")
ol_test_labels(test_inbox unit)
ol_test_labels(test_location unit
  process "^LocationTest\\.RegionsAnEarlierLaunchLeftAreStoppedButNotTheHostsOwn$")
ol_test_labels(test_notifications unit)
ol_test_labels(test_platform unit)
ol_test_labels(test_platform_db unit)
ol_test_labels(test_platform_net unit)
ol_test_labels(test_platform_sessions unit)
ol_test_labels(test_platform_views unit)
ol_test_labels(test_platform_web web)
ol_test_labels(test_platform_zip unit
  process "^ZipTest\\.PackagesMadeByTheZipProgram$")
ol_test_labels(test_reliability unit
  process "^(CrashConsistencyTest|Files/CorruptFilesTest)\\."
  process "^FileModesTest\\.WhatAnEarlierVersionLeftOpenIsTheOwnersOnlyOnceWrittenAgain$")
ol_test_labels(test_sessions unit
  process "^(Crashes/RelaunchTest|RelaunchExitTest)\\.")
ol_test_labels(test_users unit
  process "^UserDeliveryTest\\.FourAnswersWithoutDataThenTheNextLaunchDelivers$")
