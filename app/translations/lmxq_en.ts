<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>BrowseForFolder</name>
    <message>
        <source>选择文件夹</source>
        <translation>Choose a folder</translation>
    </message>
</context>
<context>
    <name>CInstallDirChooser</name>
    <message>
        <source>安装目录无效，请选择正确的目录</source>
        <translation>This folder cannot be used. Please choose another one.</translation>
    </message>
    <message>
        <source>该磁盘剩余空间不足，请选择其他目录安装</source>
        <translation>Not enough free space on this disk. Please choose another folder.</translation>
    </message>
    <message>
        <source>该目录权限不足，请选择其他目录安装</source>
        <translation>You may not install into this folder. Please choose another one.</translation>
    </message>
    <message>
        <source>所需磁盘空间：%s          可用磁盘空间：%s</source>
        <translation>Space required: %s          Space available: %s</translation>
    </message>
</context>
<context>
    <name>CMainDlg</name>
    <message>
        <source>安装中</source>
        <translation>Installing</translation>
    </message>
    <message>
        <source>提示信息</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>未勾选“同意软件许可协议”。</source>
        <translation>Please accept the Software Licence Agreement first.</translation>
    </message>
    <message>
        <source>退出安装</source>
        <comment>title</comment>
        <translation>Quit setup</translation>
    </message>
    <message>
        <source>是否退出安装？</source>
        <translation>Quit the installation?</translation>
    </message>
    <message>
        <source>无法打开浏览器，请复制以下网址访问：</source>
        <translation>No web browser could be opened. Copy this address:</translation>
    </message>
    <message>
        <source>复制网址</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>下载中</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>剩余%s @ %s/s</source>
        <translation>%s left @ %s/s</translation>
    </message>
    <message>
        <source>连接超时，请检查网络是否正常</source>
        <translation>The connection timed out. Please check your network.</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>您已经安装了岚禾星桥，是否覆盖安装？</source>
        <translation>Lumio Starbridge is already installed. Install it again?</translation>
    </message>
    <message>
        <source>覆盖安装</source>
        <translation>Reinstall</translation>
    </message>
    <message>
        <source>直接启动</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>文件已损坏，请重新下载！</source>
        <translation>The file is damaged. Please download it again.</translation>
    </message>
    <message>
        <source>重新下载</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>退出安装</source>
        <comment>button</comment>
        <translation>Quit</translation>
    </message>
    <message>
        <source>安装失败</source>
        <translation>The installation failed.</translation>
    </message>
</context>
<context>
    <name>InstallPackages</name>
    <message>
        <source>岚禾星桥</source>
        <translation>Lumio Starbridge</translation>
    </message>
    <message>
        <source>星光为桥 · 一键畅玩</source>
        <translation>Starlight makes the bridge · One click to play</translation>
    </message>
    <message>
        <source>立即安装</source>
        <translation>Install now</translation>
    </message>
    <message>
        <source>同意</source>
        <translation>I accept the</translation>
    </message>
    <message>
        <source>《软件许可协议》</source>
        <translation>Software Licence Agreement</translation>
    </message>
    <message>
        <source>自定义安装 ›</source>
        <translation>Custom install ›</translation>
    </message>
    <message>
        <source>选择安装位置</source>
        <translation>Choose where to install</translation>
    </message>
    <message>
        <source>安装目录</source>
        <translation>Install folder</translation>
    </message>
    <message>
        <source>浏览</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>下载中</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>安装进度</source>
        <translation>Installation progress</translation>
    </message>
    <message>
        <source>安装完成后将自动启动岚禾星桥</source>
        <translation>Lumio Starbridge starts by itself once it is installed</translation>
    </message>
    <message>
        <source>最小化</source>
        <translation>Minimise</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>同意《软件许可协议》</source>
        <translation>I accept the Software Licence Agreement</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>退出安装</source>
        <translation>Quit setup</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>是否退出安装？</source>
        <translation>Quit the installation?</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>SkinResource</name>
    <message>
        <source>加载资源文件失败</source>
        <translation>The resources could not be loaded</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>提示信息</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>您已经运行了一个星桥安装程序。</source>
        <translation>Another Starbridge setup is already running.</translation>
    </message>
</context>
</TS>
