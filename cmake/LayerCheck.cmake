# The layers of the library's sources (docs/architecture.md, "Layers"), checked
# by the test command:
#
#   cmake -DSOURCE_DIR=<repository> -DMODE=includes -P cmake/LayerCheck.cmake
#     every file of Classes/ and SQLBuilder/ includes only files of its own
#     layer or of a lower one, or a higher file through one of the seams
#     below; none includes Platform/testing/. Every file has a layer, and
#     every seam is in use.
#   cmake -DSOURCE_DIR=<repository> -DMODE=headers "-DHEADERS=<installed headers>" -P ...
#     no installed header names the platform's test controls.

cmake_minimum_required(VERSION 3.25)

# The layers, lowest first.
set(OL_LAYERS Foundation State Records Store Delivery Campaigns Presentation Application Entry)

# Which layer a file is in ("layer=expression"): the first rule whose expression matches its path
# (relative to the repository) decides, so a file named on its own comes
# before the folder it lies in. A new file falls in its folder's layer.
set(OL_LAYER_RULES
  # Subsystem 3's positioning and slide helpers lie among the Utils.
  "Presentation=^Classes/Utils/OLInAppUtils\\."
  # Helpers, JSON and dates, the console log with the device context and
  # keychain it reads, and two declarations without code: the payload keys
  # and the host delegate's interface.
  "Foundation=^Classes/Utils/"
  "Foundation=^Classes/Managers/(OLConsoleLogManager|OLContextManager|OLKeychainManager)\\."
  "Foundation=^Classes/App/(OLNotificationPayload|OLOstrelsoftDelegate)\\.h$"
  # The process-wide state of the general manager (its session life cycle is Application).
  "State=^Classes/Managers/OLGeneralManager\\.(h|cpp)$"
  # The records that travel: log, session, request, user attribute.
  "Records=^Classes/Managers/OLLog\\."
  "Records=^Classes/Model/(OLSession|OLUserAttribute)\\."
  "Records=^Classes/Services/(OLRequest|OLQueuedRequests)\\."
  # The campaign store: model records, their data access, the SQL builder, the database.
  "Store=^SQLBuilder/"
  "Store=^Classes/Model/"
  "Store=^Classes/Managers/OLDatabaseManager\\."
  # Delivery: the API client, the request manager and its senders, the Watch
  # relay's logs, and the hooks through which these reach the entry class.
  "Delivery=^Classes/Services/(OLAPIManager|OLRequestManager|OLRequestManagerSendLoop|OLDeliveryRequests|OLRequestFileText|OLEntryHooks)\\."
  "Delivery=^Classes/Managers/OLWatchManager\\."
  # The campaign family: routing, the trigger engine, the presenters of
  # subsystem 2, location, the inbox, and the campaigns request.
  "Campaigns=^Classes/Managers/(OLCampaignManager|OLAutomaticCampaignManager|OLClassicCampaignManager|OLEvaluationCampaignManager|OLRichCampaignManager|OLLocalNotifCampaignManager|OLLocationManager|OLInBoxManager)\\."
  "Campaigns=^Classes/Services/OLConversationRequest\\."
  # Template campaigns, their views and controllers, the bridges.
  "Presentation=^Classes/Managers/InApp Template Managers/"
  "Presentation=^Classes/(Views|Controllers)/"
  # Above both: the general manager's session life cycle, user identity and
  # attributes, the validator and the capture from other libraries.
  "Application=^Classes/Managers/(OLGeneralManagerSessions\\.cpp|OLUserManager\\.)"
  "Application=^Classes/Services/(OLValidator|OLAdaptiveSDKManager)\\."
  # The entry class with its proxy, and what the host reaches through it.
  "Entry=^Classes/App/"
)

# The seams: the only includes of a higher layer. Each is
# "name=including files=included file": the including files are an
# expression, or "@" and layers separated by commas.
set(OL_LAYER_SEAMS
  # Every log reads the current user's identifier, which the user manager owns.
  "current user identifier=^Classes/Managers/OLGeneralManager\\.cpp$=^Classes/Managers/OLUserManager\\.h$"
  # A template campaign's package folder, with its lock, is the in-app
  # manager's: deleting the campaign or its inbox message removes it.
  "template package folders=^Classes/(Model/DataAccessObject/OLCampaignDAO|Managers/OLInBoxManager)\\.cpp$=^Classes/Managers/InApp Template Managers/OLInAppManager\\.h$"
  # Rich pages are shown by the pop-up controller, whose hold list the base campaign manager keeps.
  "rich pages on the pop-up controller=^Classes/Managers/OLCampaignManager\\.cpp$=^Classes/Controllers/OLInAppViewController\\.h$"
  # What acts for the host: presenters ask the entry class for the host's
  # delegate, the bridges call the public operations, the inbox keeps the
  # public inbox messages, presenters and the page bridge move the badge.
  "host-facing side=@Campaigns,Presentation=^Classes/App/(OLOstrelsoft|OLBadge|OLInbox)\\.h$"
)

function(ol_layer_of path out)
  foreach(rule IN LISTS OL_LAYER_RULES)
    string(REPLACE "=" ";" parts "${rule}")
    list(GET parts 0 layer)
    list(GET parts 1 expression)
    if(path MATCHES "${expression}")
      list(FIND OL_LAYERS ${layer} index)
      set(${out} ${index} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

function(ol_seam_of path layer target out)
  foreach(seam IN LISTS OL_LAYER_SEAMS)
    string(REPLACE "=" ";" parts "${seam}")
    list(GET parts 0 name)
    list(GET parts 1 from)
    list(GET parts 2 to)
    if(NOT target MATCHES "${to}")
      continue()
    endif()
    if(from MATCHES "^@")
      string(SUBSTRING "${from}" 1 -1 layers)
      string(REPLACE "," ";" layers "${layers}")
      list(GET OL_LAYERS ${layer} name_of_layer)
      if(name_of_layer IN_LIST layers)
        set(${out} "${name}" PARENT_SCOPE)
        return()
      endif()
    elseif(path MATCHES "${from}")
      set(${out} "${name}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "LayerCheck: SOURCE_DIR is not set")
endif()

set(problems "")

if(MODE STREQUAL "headers")
  foreach(header IN LISTS HEADERS)
    if(IS_ABSOLUTE "${header}")
      file(READ "${header}" text)  # a generated header of the build tree
    else()
      file(READ "${SOURCE_DIR}/${header}" text)
    endif()
    if(text MATCHES "namespace testing|testing::")
      string(APPEND problems "\n  ${header} names the platform's test controls (Platform/testing/)")
    endif()
  endforeach()
elseif(MODE STREQUAL "includes")
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/Classes/*.h" "${SOURCE_DIR}/Classes/*.cpp"
       "${SOURCE_DIR}/SQLBuilder/*.h" "${SOURCE_DIR}/SQLBuilder/*.cpp")
  set(used_seams "")
  foreach(file IN LISTS files)
    ol_layer_of("${file}" layer)
    if(layer LESS 0)
      string(APPEND problems "\n  ${file} is in no layer: add it to OL_LAYER_RULES (and docs/architecture.md)")
      continue()
    endif()
    list(GET OL_LAYERS ${layer} layer_name)
    file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
      if(included MATCHES "^Platform/testing/")
        string(APPEND problems "\n  ${file} includes ${included}: the SDK never includes the test controls")
        continue()
      endif()
      if(EXISTS "${SOURCE_DIR}/${included}")
        set(target "${included}")
      elseif(EXISTS "${SOURCE_DIR}/Classes/${included}")
        set(target "Classes/${included}")
      else()
        continue()  # a library's header
      endif()
      if(target MATCHES "^Platform/")
        continue()  # the platform layer lies below every layer
      endif()
      ol_layer_of("${target}" target_layer)
      if(target_layer LESS 0 OR target_layer LESS_EQUAL layer)
        continue()
      endif()
      ol_seam_of("${file}" ${layer} "${target}" seam)
      if(seam)
        list(APPEND used_seams "${seam}")
      else()
        list(GET OL_LAYERS ${target_layer} target_name)
        string(APPEND problems "\n  ${file} (${layer_name}) includes ${target} (${target_name}), a higher layer")
      endif()
    endforeach()
  endforeach()
  foreach(seam IN LISTS OL_LAYER_SEAMS)
    string(REPLACE "=" ";" parts "${seam}")
    list(GET parts 0 name)
    if(NOT name IN_LIST used_seams)
      string(APPEND problems "\n  the seam \"${name}\" is no longer used: remove it here and in docs/architecture.md")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "LayerCheck: MODE is includes or headers")
endif()

if(problems)
  message(FATAL_ERROR "Against the layers (docs/architecture.md, \"Layers\"):${problems}")
endif()
