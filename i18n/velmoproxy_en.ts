<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>AccelerateService</name>
    <message>
        <source>The connection could not be ended: the tunnel is still running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The connection could not be started: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The connection was lost: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please select the line first</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This line has expired, please select again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unauthorized VPN, unable to connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reauthorization</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CommonAppBar</name>
    <message>
        <source>Back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConnectStatusBall</name>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnecting</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConnectStatusText</name>
    <message>
        <source>Connecting...%1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConnectionStatusBlock</name>
    <message>
        <source>Disconnected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnecting</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DeleteLinesDialog</name>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to delete this line resource? (After deletion, this line resource will still be retained in your IP list on the VelmoProxy website.)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DialogUtil</name>
    <message>
        <source>Welcome to VelmoProxy Manager!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm Authorization</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The information we collect is used solely to provide you with VelmoProxy Manager line services and to enhance your online experience. If you do not accept our terms of service, we regret that we will be unable to continue providing our services to you</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agree</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disagree</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Decline and Exit</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>EmptyLinesState</name>
    <message>
        <source>No available line resources at the moment.&lt;br&gt;Please go to &lt;a href=&quot;login&quot;&gt;VelmoProxy&lt;/a&gt;’s dashboard to add or purchase</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No available line resources at the moment. Please go to VelmoProxy’s dashboard to add or purchase</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VelmoProxy’s dashboard</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>EngineProblem</name>
    <message>
        <source>the connection engine is not running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>this user may not use the connection engine; add it to the group velmoproxy, then log out and back in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the connection engine closed the connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the connection engine did not answer in time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the connection engine&apos;s answer could not be read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the connection engine refused the request</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the connection engine failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the connection engine gave no answer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the connection engine&apos;s configuration file could not be written</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the tunnel is no longer running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>On Linux the connection engine is the system service velmoproxy-engine, and only members of the group velmoproxy may use it.
1. Install the service and start it: install the VelmoProxy package, or set it up by hand as the README says, then run: sudo systemctl enable --now velmoproxy-engine.socket
2. Add your user to the group: sudo usermod -aG velmoproxy $USER, then log out and back in.
Then choose Reauthorization to try again.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ErrorHandler</name>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ExitAddressBlock</name>
    <message>
        <source>IP Address: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Location: </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LatencyCard</name>
    <message>
        <source>Latency</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click to start latency test for all added IPs (results sorted in ascending order).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Testing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Test</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LineGroupActions</name>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you confirm to switch the line?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard ISP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Premium ISP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Datacenter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fail</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Expired</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please set the group name</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LineGroupHeader</name>
    <message>
        <source>Added Time: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Group name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tick all of %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please set the group name</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LineImportBar</name>
    <message>
        <source>Please enter the resource link</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LineManageBottomSheet</name>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Merge</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LineManageDialogFrame</name>
    <message>
        <source>Back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LineManageSheetActions</name>
    <message>
        <source>Please set the group name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The IP is connecting</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LineResourcesHeader</name>
    <message>
        <source>Line Resources</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh all lines</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Manage lines</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LineResourcesPanel</name>
    <message>
        <source>Line Resources</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LineWork</name>
    <message>
        <source>Line resource imported successfully</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LoadingIndicator</name>
    <message>
        <source>Loading</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainCaptionBar</name>
    <message>
        <source>VelmoProxy Manager</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Buy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Online Customer Service</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Menu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainController</name>
    <message>
        <source>1 link could not be read</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n links could not be read</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
</context>
<context>
    <name>MainDrawer</name>
    <message>
        <source>Menu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VelmoProxy Manager</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Online Customer Service</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>FAQ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check For Updates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Service Agreement</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainPageActions</name>
    <message>
        <source>Please select the line first</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainPageState</name>
    <message>
        <source>Exit</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MergeGroupDialog</name>
    <message>
        <source>Merge into a new group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please set the group name</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MoreCard</name>
    <message>
        <source>More</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Buy now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unlock more efficient and stable line resources with 
exclusive discounts, available only on the VelmoProxy 
website!</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MyApp</name>
    <message>
        <source>VelmoProxy Manager</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>NetworkLockPage</name>
    <message>
        <source>Network Lock</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1. Go to the &quot;VPN Settings&quot; page

2. Enable the &quot;Always On VPN&quot; and &quot;Block All Connections Without VPN&quot; options</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VPN Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If either option is missing, it means this feature is unavailable on your device. Once enabled, it will block local traffic if the connection is lost to ensure data security.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PrivacyParagraph</name>
    <message>
        <source>We highly value your privacy and data security and are committed to protecting your personal information. Before using our products, please read the &quot;&lt;a href=&quot;userAgreement&quot;&gt;User Agreement&lt;/a&gt;&quot; and &quot;&lt;a href=&quot;privacyPolicy&quot;&gt;Privacy Policy&lt;/a&gt;&quot; carefully. Once you agree to and accept all the terms, you can begin using our products and services</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User Agreement</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PurchaseCard</name>
    <message>
        <source>More</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unlock more efficient and stable line resources with exclusive discounts, available only on the 
VelmoProxy website!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Buy now</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>StatusPanel</name>
    <message>
        <source>Current Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click the button on the left to connect or disconnect</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UnavailableRegionPanel</name>
    <message>
        <source>Sorry, this software is currently unavailable in your region</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UpdateContent</name>
    <message>
        <source>Latest Version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What&apos;s New:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VersionCheckerUtil</name>
    <message>
        <source>This is already the latest version.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The update information could not be read. Please try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Version, Fresh Experience!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try the New Version</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
