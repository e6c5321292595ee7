; The per-user installer of the Norvex Kaelis launcher for Windows x64. It needs no
; administrator rights: everything goes under the player's own profile (the program folder,
; the Start-menu shortcut, the Uninstall entry in HKCU). Settings and the client folder are
; the launcher's, never the installer's: neither install nor uninstall touches them.
;
; makensis -INPUTCHARSET UTF8 -DNK_VERSION=X.Y.Z -DNK_FILES_NSH=files.nsh -DNK_MAIN_EXE=name.exe
;          -DNK_ICON=launcher.ico -DNK_OUTPUT=setup.exe installer.nsi
; files.nsh defines the macros NK_INSTALL_FILES and NK_REMOVE_FILES (packaging/windows/
; make_installer.cmake writes it). Silent use: setup.exe /S [/DESKTOP] [/D=FOLDER].
;
; The launcher lies in versions\<version>\ and the shortcuts start the stub at the top, which
; starts the version the pointer file names; the launcher installs its later versions beside
; this one by itself. Installing names this version in the pointer, whatever was there.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
; LZMA for releases; a build with debug information may ask for the quicker zlib.
!ifndef NK_COMPRESSOR
  !define NK_COMPRESSOR "/SOLID lzma"
!endif
SetCompressor ${NK_COMPRESSOR}

!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh
; The pointer names this version alone, and its start is counted afresh: an install is the
; player's own choice of version, and there is nothing of it to fall back to.
!macro NK_POINT_AT_THIS_VERSION
  Delete "$INSTDIR\launcher-attempts"
  FileOpen $9 "$INSTDIR\launcher-version" w
  FileWrite $9 "${NK_VERSION}$\n"
  FileClose $9
!macroend

!include "${NK_FILES_NSH}"

!define NK_NAME "Norvex Kaelis"
!define NK_PUBLISHER "Norvex Kaelis"
!define NK_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\NorvexKaelisLauncher"
; The Evergreen WebView2 runtime's client key under EdgeUpdate; its "pv" is the installed version.
!define NK_WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define NK_SHORTCUT "${NK_NAME}.lnk"

Name "${NK_NAME}"
OutFile "${NK_OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\NorvexKaelisLauncher"
Icon "${NK_ICON}"
UninstallIcon "${NK_ICON}"
ShowInstDetails show
BrandingText "${NK_NAME} ${NK_VERSION}"

VIProductVersion "${NK_VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${NK_NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "${NK_PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${NK_NAME} launcher setup"
VIAddVersionKey /LANG=0 "FileVersion" "${NK_VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${NK_VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "© ${NK_PUBLISHER}"

LoadLanguageFile "${NSISDIR}/Contrib/Language files/Russian.nlf"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Norvex Kaelis" SecMain
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !insertmacro NK_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${NK_SHORTCUT}" "$INSTDIR\${NK_MAIN_EXE}" "" "$INSTDIR\${NK_MAIN_EXE}" 0

  WriteRegStr HKCU "${NK_UNINSTALL_KEY}" "DisplayName" "${NK_NAME}"
  WriteRegStr HKCU "${NK_UNINSTALL_KEY}" "DisplayVersion" "${NK_VERSION}"
  WriteRegStr HKCU "${NK_UNINSTALL_KEY}" "Publisher" "${NK_PUBLISHER}"
  WriteRegStr HKCU "${NK_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${NK_MAIN_EXE},0"
  WriteRegStr HKCU "${NK_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${NK_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${NK_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${NK_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${NK_UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${NK_UNINSTALL_KEY}" "EstimatedSize" $0

  Call CheckWebView2
SectionEnd

Section /o "Ярлык на рабочем столе" SecDesktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\${NK_SHORTCUT}" "$INSTDIR\${NK_MAIN_EXE}" "" "$INSTDIR\${NK_MAIN_EXE}" 0
SectionEnd

; The window needs the WebView2 runtime. Its absence does not stop the install (the player may
; add the runtime afterwards); the player is told what to install and where.
Function CheckWebView2
  SetRegView 32
  ReadRegStr $0 HKLM "SOFTWARE\${NK_WEBVIEW2_CLIENT}" "pv"
  SetRegView lastused
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${NK_WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    DetailPrint "Не найдена среда выполнения Microsoft Edge WebView2"
    MessageBox MB_OK|MB_ICONINFORMATION "Для окна лаунчера нужна среда выполнения Microsoft Edge WebView2 (WebView2 Runtime), а она не установлена.$\r$\n$\r$\nСкачайте «Evergreen Bootstrapper» на странице Microsoft https://developer.microsoft.com/microsoft-edge/webview2/ и запустите его, затем откройте Norvex Kaelis." /SD IDOK
  ${Else}
    DetailPrint "Среда выполнения Microsoft Edge WebView2: $0"
  ${EndIf}
FunctionEnd

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "Norvex Kaelis работает только в 64-разрядной Windows." /SD IDOK
    Abort
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOP" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

; Only what the installer put there goes; the folder itself only when nothing else is left in it.
Section "Uninstall"
  SetShellVarContext current
  !insertmacro NK_REMOVE_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NK_SHORTCUT}"
  Delete "$DESKTOP\${NK_SHORTCUT}"
  DeleteRegKey HKCU "${NK_UNINSTALL_KEY}"
SectionEnd
