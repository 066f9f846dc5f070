# Finds the OpenCV modules from the headers and libraries of Debian's per-module packages
# (libopencv-core-dev, libopencv-imgproc-dev, libopencv-imgcodecs-dev, ...). Those packages carry no
# CMake package configuration (only libopencv-dev, which pulls in every module, does), so the
# build looks for the files itself and defines the same imported targets the configuration would.
#
# Input: the components to find (core is always found). Output: OpenCV_FOUND, OpenCV_VERSION,
# OpenCV_INCLUDE_DIRS, OpenCV_LIBS and one imported target opencv_<component> per component.
include(FindPackageHandleStandardArgs)

find_path(OpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
if(OpenCV_INCLUDE_DIR AND EXISTS "${OpenCV_INCLUDE_DIR}/opencv2/core/version.hpp")
  file(STRINGS "${OpenCV_INCLUDE_DIR}/opencv2/core/version.hpp" _cv_version_lines
       REGEX "^#define CV_VERSION_(MAJOR|MINOR|REVISION) +[0-9]+")
  foreach(_part MAJOR MINOR REVISION)
    string(REGEX REPLACE ".*#define CV_VERSION_${_part} +([0-9]+).*" "\\1" _cv_${_part} "${_cv_version_lines}")
  endforeach()
  set(OpenCV_VERSION "${_cv_MAJOR}.${_cv_MINOR}.${_cv_REVISION}")
endif()

set(_cv_components core ${OpenCV_FIND_COMPONENTS})
list(REMOVE_DUPLICATES _cv_components)
set(OpenCV_LIBS)
set(_cv_required_vars OpenCV_INCLUDE_DIR)
foreach(_comp IN LISTS _cv_components)
  find_library(OpenCV_${_comp}_LIBRARY NAMES opencv_${_comp})
  if(OpenCV_${_comp}_LIBRARY AND EXISTS "${OpenCV_INCLUDE_DIR}/opencv2/${_comp}.hpp")
    set(OpenCV_${_comp}_FOUND TRUE)
  endif()
  list(APPEND _cv_required_vars OpenCV_${_comp}_LIBRARY)
endforeach()

find_package_handle_standard_args(OpenCV
  REQUIRED_VARS ${_cv_required_vars}
  VERSION_VAR OpenCV_VERSION
  HANDLE_COMPONENTS)

if(OpenCV_FOUND)
  set(OpenCV_INCLUDE_DIRS "${OpenCV_INCLUDE_DIR}")
  foreach(_comp IN LISTS _cv_components)
    if(NOT TARGET opencv_${_comp})
      add_library(opencv_${_comp} UNKNOWN IMPORTED)
      set_target_properties(opencv_${_comp} PROPERTIES
        IMPORTED_LOCATION "${OpenCV_${_comp}_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIR}")
      if(NOT _comp STREQUAL "core")
        set_property(TARGET opencv_${_comp} APPEND PROPERTY INTERFACE_LINK_LIBRARIES opencv_core)
      endif()
    endif()
    list(APPEND OpenCV_LIBS opencv_${_comp})
  endforeach()
endif()
mark_as_advanced(OpenCV_INCLUDE_DIR)
