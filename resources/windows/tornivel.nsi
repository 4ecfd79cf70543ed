; The Tornivel installer: both programs into Program Files, a Start-menu entry and an uninstaller.
; makensis -DVERSION=2.0 -DSRC=<folder with the files> -DOUT=<installer.exe> tornivel.nsi
Unicode true
Name "Tornivel ${VERSION}"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES\Tornivel"
InstallDirRegKey HKLM "Software\Tornivel" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
Icon "${SRC}\tornivel.ico"
UninstallIcon "${SRC}\tornivel.ico"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Tornivel"
    SetOutPath "$INSTDIR"
    File "${SRC}\tornivel.exe"
    File "${SRC}\tornivel-cli.exe"
    File "${SRC}\README.txt"
    WriteRegStr HKLM "Software\Tornivel" "InstallDir" "$INSTDIR"
    CreateDirectory "$SMPROGRAMS\Tornivel"
    CreateShortcut "$SMPROGRAMS\Tornivel\Tornivel.lnk" "$INSTDIR\tornivel.exe"
    CreateShortcut "$SMPROGRAMS\Tornivel\Uninstall Tornivel.lnk" "$INSTDIR\uninstall.exe"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tornivel" "DisplayName" "Tornivel ${VERSION}"
    WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tornivel" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tornivel" "Publisher" "The Tornivel project"
    WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tornivel" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tornivel" "DisplayIcon" "$INSTDIR\tornivel.exe"
SectionEnd

Section "Uninstall"
    Delete "$INSTDIR\tornivel.exe"
    Delete "$INSTDIR\tornivel-cli.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\Tornivel\Tornivel.lnk"
    Delete "$SMPROGRAMS\Tornivel\Uninstall Tornivel.lnk"
    RMDir "$SMPROGRAMS\Tornivel"
    DeleteRegKey HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tornivel"
    DeleteRegKey HKLM "Software\Tornivel"
SectionEnd
