; The Windows setup program: installs the bundle's files (the windows_bundle
; target) into Program Files, adds a Start menu entry for the window and
; registers its uninstaller, which takes all of that away again. /S installs
; and uninstalls without asking. Made by the windows_setup target:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.4 -DLISTS=<folder> -DOUTFILE=<setup.exe> [-DICON=<.ico>] beacon-config.nsi
; where LISTS holds bundle_files.nsh and bundle_remove.nsh (bundle_lists.cmake).
Unicode true
Target amd64-unicode
SetCompressor zlib
RequestExecutionLevel admin

!include "MUI2.nsh"

!define DISPLAY_NAME "配置软件 (Beacon Configurator)"
!define SHORTCUT "$SMPROGRAMS\配置软件.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\beacon-config"

Name "${DISPLAY_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\beacon-config"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

!ifdef ICON
    !define MUI_ICON "${ICON}"
    !define MUI_UNICON "${ICON}"
!endif
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The window's texts are Chinese; the setup speaks the user's language where it can.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

; For every user of the machine: the Start menu entry too.
Function .onInit
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetShellVarContext all
FunctionEnd

Section
    !include "${LISTS}\bundle_files.nsh"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\beacon-config.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The beacon-config developers"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\beacon-config.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    !include "${LISTS}\bundle_remove.nsh"
    ; The settings the window kept beside itself, when its user could write
    ; here (otherwise they are in the user's %APPDATA%\beacon-config, which
    ; stays), and what a save cut short left of them.
    Delete "$INSTDIR\config.ini"
    Delete "$INSTDIR\config.ini.*.tmp"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "${SHORTCUT}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
