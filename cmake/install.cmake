# Installation: the libraries, their public headers under include/protomod/<folder>/, the two
# tools, a CMake package (find_package(protomod) gives protomod::<library>) and pkg-config files.
include(CMakePackageConfigHelpers)

set(PROTOMOD_LIBRARIES numeric logging arrayfile ode3 model driver qntread)
set(PROTOMOD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/protomod)

install(TARGETS ${PROTOMOD_LIBRARIES} EXPORT protomodTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS protomod qntdump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(folder numeric logging arrayfile model driver qntread)
  file(GLOB headers ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  install(FILES ${headers} DESTINATION ${PROTOMOD_INSTALL_INCLUDEDIR}/${folder})
endforeach()
install(EXPORT protomodTargets NAMESPACE protomod:: DESTINATION ${PROTOMOD_CMAKE_DIR})

# Whatever imported target a library links (the reader may link zlib) must be found again by
# the consumer before the exported targets are read.
set(PROTOMOD_FIND_DEPENDENCIES "")
foreach(library ${PROTOMOD_LIBRARIES})
  get_target_property(links ${library} LINK_LIBRARIES)
  if(links AND "${links}" MATCHES "ZLIB::ZLIB")
    set(PROTOMOD_FIND_DEPENDENCIES "find_dependency(ZLIB)")
  endif()
endforeach()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/protomodConfig.cmake.in
  ${PROJECT_BINARY_DIR}/protomodConfig.cmake INSTALL_DESTINATION ${PROTOMOD_CMAKE_DIR})
install(FILES ${PROJECT_BINARY_DIR}/protomodConfig.cmake DESTINATION ${PROTOMOD_CMAKE_DIR})

# pkg-config: protomod is the data-logging library a model links (logging and the array-file
# writer); protomod-qntread the reader. The libraries are static C++ code, hence -lstdc++.
set(PROTOMOD_PC_QNTREAD_LIBS "")
if(PROTOMOD_FIND_DEPENDENCIES)
  set(PROTOMOD_PC_QNTREAD_LIBS "-lz")
endif()
file(RELATIVE_PATH PROTOMOD_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
foreach(package protomod protomod-qntread)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${package}.pc.in ${PROJECT_BINARY_DIR}/${package}.pc
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${package}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
